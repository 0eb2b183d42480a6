// The "timedistance" matcher: two points in time match when they lie within a duration of each
// other. Index keys are time windows: a point's Unix time in nanoseconds divided by the duration,
// truncated towards zero, in decimal. An input stored under the rule-set type "index" gets the
// key of its own window; any other input also the two adjacent ones, which covers everything
// within one duration of it. The value part is the point's Unix time in whole seconds.
//
// Window numbers are part of the stored key format. The matcher is immutable; Index and Matches
// may run on any number of tasks at once.
#pragma once

#include <chrono>
#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"

namespace ozt::matcher::timedistance {

class Matcher : public matcher::Matcher {
 public:
  // distance is above 0.
  Matcher(resolver::Resolver resolver, std::chrono::nanoseconds distance);

  // The time is required: a missing value is the outcome, with the resolver's message; an
  // unreadable one fails with the resolver's error;
  // "missing rule set type context" passes through.
  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Reads one time in whole seconds from each side: 100 for the same second, falling linearly to
  // 50 at half the duration, 50 up to the duration, 0 beyond. A part that is no decimal integer
  // fails with "invalid time value %q".
  MatchResult Matches(Parts parts1, Parts parts2) const override;

 private:
  resolver::Resolver resolver_;
  std::chrono::nanoseconds distance_;  // The matching duration and the window length.
};

// Attributes, in reading order: "resolverID" (string, required, taken from the provider),
// "distance" (string, required): a duration text (see duration.h), whose parser's error is
// passed on; a duration of 0 or below fails with "invalid distance %q: must be a positive
// duration".
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::timedistance

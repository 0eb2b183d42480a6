// The "orempty" matcher: wraps another matcher so that an empty value on either side matches
// anything. Every input the wrapped matcher can index lands under the one empty key part, and the
// comparison moves into Matches: over a key-only matcher the wrapped keys become the values and
// must be equal; over any other matcher its values and scores are kept. A value under which the
// wrapped matcher gives no key at all (and does not report it absent) is kept as one empty part.
// An empty first part on either side scores 100.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"

namespace ozt::matcher::orempty {

using KeyOnlyMatcher = matcher::KeyOnlyMatcher;

class Matcher : public matcher::Matcher {
 public:
  explicit Matcher(std::shared_ptr<const matcher::Matcher> matcher);

  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Over a key-only matcher, a side without parts is an error.
  MatchResult Matches(Parts parts1, Parts parts2) const override;
  std::optional<std::vector<std::string>> IndexInputs() const override {
    return matcher_->IndexInputs();
  }

 private:
  std::shared_ptr<const matcher::Matcher> matcher_;  // The wrapped matcher, never null.
  bool is_key_only_matcher_;                         // Fixed at construction.
};

// Attributes: "matcherID" (string, required), taken from the matcher provider (which builds that
// matcher first when it does not exist yet); the provider's error passes through unchanged.
std::shared_ptr<Matcher> NewMatcher(const matcher::Provider& matchers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::orempty

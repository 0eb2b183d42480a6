// The "simple" matcher: two inputs match when one resolved value has the same text on both sides.
// The text is the index key, so the rule's key lookup decides the match; the matcher carries no
// value parts and is key-only.
#pragma once

#include <memory>

#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"

namespace ozt::matcher::simple {

class Matcher : public matcher::Matcher, public matcher::KeyOnlyMatcher {
 public:
  Matcher(resolver::Resolver resolver, bool must_exist)
      : resolver_(std::move(resolver)), must_exist_(must_exist) {}

  // One key: the value's text form (the empty text for an absent value that need not exist); an
  // absent required value is the outcome, with the resolver's message.
  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Always 100; both sides are handed on unchanged.
  MatchResult Matches(Parts parts1, Parts parts2) const override;
  bool IsKeyOnly() const override { return true; }
  std::optional<std::vector<std::string>> IndexInputs() const override {
    return std::vector<std::string>{resolver_.ID()};
  }

 private:
  resolver::Resolver resolver_;  // Whose value is matched.
  bool must_exist_;              // An absent value is an error.
};

// Attributes: "resolverID" (string, required; taken from the provider), "mustExist" (boolean,
// default true).
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::simple

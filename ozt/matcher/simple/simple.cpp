/*
 * Turns one resolved value into one index key and gives each pair handed to it the same full
 * score, without comparing the texts again.
 */
#include "ozt/matcher/simple/simple.h"

namespace ozt::matcher::simple {

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& /*ctx*/,
                                    const resolver::Values& values) const {
  // With mustExist false, an absent value goes on to get the empty key, so inputs lacking the
  // value share one key.
  if (must_exist_ && resolver_.Find(values) == nullptr) {
    return IndexOutcome::Absent(resolver::AbsentMessage());
  }
  index::Index idx;
  idx.AddNewEmpty(resolver_.ValueAsString(values, false));
  return {std::move(idx), std::nullopt};
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  return MatchResult{100, parts1, parts2};
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const config::Attributes& attributes) {
  std::string resolver_id = attributes.String("resolverID");
  resolver::Resolver resolver = resolvers(resolver_id);
  bool must_exist = attributes.BoolWithDefault("mustExist", true);
  return std::make_shared<Matcher>(std::move(resolver), must_exist);
}

}  // namespace ozt::matcher::simple

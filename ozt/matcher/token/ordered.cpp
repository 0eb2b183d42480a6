/*
 * Compares two token lists position by position and stops at the first pair that scores 0.
 */
#include "ozt/matcher/token/matcher_strategy.h"

namespace ozt::matcher::token {

bool OrderedMatcherStrategy::Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                                     const Tokens& tokens2) const {
  // Checked first so that tokens2[i] stays in range below; two empty lists pass and are accepted.
  if (tokens1.size() != tokens2.size()) return false;
  for (size_t i = 0; i < tokens1.size(); ++i) {
    if (comparer.Compare(tokens1[i], tokens2[i]) == 0) return false;
  }
  return true;
}

std::shared_ptr<const MatcherStrategy> NewOrderedMatcherStrategy(
    const config::RefListProvider& /*ref_lists*/, const config::Attributes& /*attributes*/) {
  return std::make_shared<OrderedMatcherStrategy>();
}

}  // namespace ozt::matcher::token

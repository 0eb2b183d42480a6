/*
 * Counts matching token pairs across the two lists and stops at the configured minimum.
 */
#include "ozt/matcher/token/matcher_strategy.h"

namespace ozt::matcher::token {

bool MinimumMatcherStrategy::Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                                     const Tokens& tokens2) const {
  int64_t count = 0;
  for (const std::string& a : tokens1) {
    for (const std::string& b : tokens2) {
      // Tested only just after it grows, the count starts at 1, so a min of 0 is never met.
      if (comparer.Compare(a, b) != 0 && ++count == min_) return true;
    }
  }
  return false;
}

std::shared_ptr<const MatcherStrategy> NewMinimumMatcherStrategy(
    const config::RefListProvider& /*ref_lists*/, const config::Attributes& attributes) {
  return std::make_shared<MinimumMatcherStrategy>(attributes.Int("min"));
}

}  // namespace ozt::matcher::token

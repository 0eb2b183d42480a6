/*
 * Counts matching pairs between the distinct tokens of two lists and compares that count with the
 * number of distinct tokens overall.
 */
#include <unordered_set>

#include "ozt/matcher/token/matcher_strategy.h"

namespace ozt::matcher::token {
namespace {

// The distinct tokens in the order of their first occurrence.
Tokens DistinctInFirstOrder(const Tokens& tokens) {
  std::unordered_set<std::string> seen;
  Tokens out;
  for (const std::string& token : tokens) {
    // The second member is true only for a token not seen before.
    if (seen.insert(token).second) out.push_back(token);
  }
  return out;
}

}  // namespace

bool RatioMatcherStrategy::Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                                   const Tokens& tokens2) const {
  const Tokens u1 = DistinctInFirstOrder(tokens1);
  const Tokens u2 = DistinctInFirstOrder(tokens2);
  int64_t count = 0;
  for (const std::string& a : u1) {
    for (const std::string& b : u2) {
      if (comparer.Compare(a, b) != 0) ++count;
    }
  }
  // Refuses even at a ratio of 0, and keeps the division below away from an empty set.
  if (count == 0) return false;
  // A token on both sides counts once: {alpha, beta} and {alpha, gamma} give 1 / 3.
  std::unordered_set<std::string> all(u1.begin(), u1.end());
  all.insert(u2.begin(), u2.end());
  return ratio_ <= static_cast<double>(count) / static_cast<double>(all.size());
}

std::shared_ptr<const MatcherStrategy> NewRatioMatcherStrategy(
    const config::RefListProvider& /*ref_lists*/, const config::Attributes& attributes) {
  return std::make_shared<RatioMatcherStrategy>(attributes.Float("ratio"));
}

}  // namespace ozt::matcher::token

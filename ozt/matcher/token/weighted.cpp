/*
 * Decides whether two token lists match by their weighted overlap. Every token of one list is
 * compared with every token of the other; a similar pair adds its weights to the union and, scaled
 * by similarity and distance in position, to the intersection. Tokens without a partner add to the
 * union only, and the lists match when intersection divided by union reaches the threshold.
 */
#include <algorithm>
#include <map>

#include "ozt/matcher/token/index_strategy.h"
#include "ozt/matcher/token/matcher_strategy.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace ozt::matcher::token {
namespace {

// Compares whole code points, not bytes: "É" and "Ø" share their first UTF-8 byte but differ here.
// Letter case counts too.
bool SameFirstRune(const std::string& a, const std::string& b) {
  int width_a = 0, width_b = 0;
  const char32_t ra = platform::utf8::DecodeRune(a, &width_a);
  const char32_t rb = platform::utf8::DecodeRune(b, &width_b);
  return ra == rb;
}

}  // namespace

WeightedMatcherStrategy::WeightedMatcherStrategy(double threshold, double max_weight,
                                                 std::unordered_map<std::string, double> weights,
                                                 bool first_rune_must_match)
    : threshold_(threshold),
      max_weight_(max_weight),
      weights_(std::move(weights)),
      first_rune_must_match_(first_rune_must_match) {}

// A token listed with weight 0 is treated like an unlisted one.
double WeightedMatcherStrategy::Weight(const std::string& token) const {
  auto it = weights_.find(token);
  return it == weights_.end() || it->second == 0 ? max_weight_ : it->second;
}

bool WeightedMatcherStrategy::Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                                      const Tokens& tokens2) const {
  // Each pair is weighed as soon as it is built, in the order the pairs are built: only similar
  // pairs count, so no pair needs keeping, and the sums come out as over a list of all pairs.
  std::map<size_t, double> remaining1, remaining2;  // position -> weight not yet matched
  const double longer = static_cast<double>(std::max(tokens1.size(), tokens2.size()));
  double intersection = 0;
  double union_weight = 0;
  for (size_t i = 0; i < tokens1.size(); ++i) {
    const double a_weight = Weight(tokens1[i]);
    remaining1[i] = a_weight;
    for (size_t j = 0; j < tokens2.size(); ++j) {
      const double b_weight = Weight(tokens2[j]);
      // Filled during the first row only; filling it again later would bring back tokens already
      // matched.
      if (i == 0) remaining2[j] = b_weight;
      const std::string& a = tokens1[i];
      const std::string& b = tokens2[j];
      int score = 0;
      // Must come first: two empty tokens are equal and would otherwise score 100.
      if (a.empty() || b.empty()) {
        score = 0;
      } else if (first_rune_must_match_ && !SameFirstRune(a, b)) {
        score = 0;
      } else if (a == b) {
        score = 100;
      } else {
        score = comparer.Compare(a, b);
      }
      // The positions are unsigned, so the smaller is subtracted from the larger to avoid
      // wrapping.
      const TokenPair pair{a, b, score / 100.0, a_weight, b_weight, i, j, i > j ? i - j : j - i};
      if (!(pair.Similarity > 0)) continue;
      remaining1.erase(pair.AIndex);
      remaining2.erase(pair.BIndex);
      const double p = (longer - static_cast<double>(pair.Distance)) / longer;
      // Distance costs less than a quarter: with two tokens a side and distance 1, p is 0.5 and f
      // is 0.875.
      const double f = (1 - p) * 0.75 + p;
      intersection += pair.Similarity * (pair.AWeight + pair.BWeight) * f;
      union_weight += pair.AWeight + pair.BWeight;
    }
  }
  for (const auto& [position, weight] : remaining1) union_weight += weight;
  for (const auto& [position, weight] : remaining2) union_weight += weight;
  // Reached for example when tokens1 is empty, as remaining2 is then never filled; avoids dividing
  // by zero.
  if (union_weight == 0) return false;
  return threshold_ <= intersection / union_weight;
}

std::shared_ptr<const MatcherStrategy> NewWeightedMatcherStrategy(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes) {
  const double threshold = attributes.Float("threshold");
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(threshold >= 0 && threshold <= 1)) {
    throw platform::errors::Errorf("threshold ({}) must be in range (0, 1]",
                                   platform::text::FormatFloat(threshold));
  }
  const std::string list_id = attributes.String("referenceListID");
  TokenWeights weights = LoadTokenWeights(ref_lists, list_id);
  const bool first_rune = attributes.BoolWithDefault("firstRuneMustMatch", false);
  return std::make_shared<WeightedMatcherStrategy>(threshold, weights.max_weight,
                                                   std::move(weights.weights), first_rune);
}

}  // namespace ozt::matcher::token

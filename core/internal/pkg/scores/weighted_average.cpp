/*
 * Checks each weight against the scorers when the scorer is built, so that Score can look names up
 * without a check of its own. A zero weight needs a scorer too.
 */
#include "core/internal/pkg/scores/weighted_average.h"

#include "platform/errors/errors.h"

namespace core::scores {

WeightedAverageScorer NewWeightedAverage(
    std::map<std::string, std::shared_ptr<const Scorer>> scores,
    std::map<std::string, double> weights) {
  for (const auto& [name, weight] : weights) {
    if (weight < 0) throw platform::errors::Errorf("weight must be 0.0 or above ({})", name);
    auto it = scores.find(name);
    if (it == scores.end() || it->second == nullptr) {
      throw platform::errors::Errorf("missing score ({})", name);
    }
  }
  WeightedAverageScorer scorer;
  scorer.scores_ = std::move(scores);
  scorer.weights_ = std::move(weights);
  return scorer;
}

double WeightedAverageScorer::Score() const {
  double total = 0;
  for (const auto& [name, weight] : weights_) total += weight;
  double result = 0;
  for (const auto& [name, weight] : weights_) {
    // Leaves 0 as the result when all weights are 0, instead of dividing 0 by 0. Weights 1 and 3
    // with scores 1 and 0.5 give 0.25 + 0.375 = 0.625.
    if (weight == 0) continue;
    result += weight / total * scores_.at(name)->Score();
  }
  return result;
}

}  // namespace core::scores

// Combines named scorers by weight: the sum over the non-zero weights of weight / total weight x
// that scorer's score; 0 when no weight is above 0.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/internal/pkg/scores/scorer.h"

namespace core::scores {

class WeightedAverageScorer final : public Scorer {
 public:
  double Score() const override;

 private:
  friend WeightedAverageScorer NewWeightedAverage(
      std::map<std::string, std::shared_ptr<const Scorer>> scores,
      std::map<std::string, double> weights);

  std::map<std::string, std::shared_ptr<const Scorer>> scores_;  // by name
  std::map<std::string, double> weights_;  // by name; each name has a scorer, none below 0
};

// Throws "weight must be 0.0 or above ({})" for a negative weight and "missing score ({})" for a
// weight whose name has no scorer (the name in both).
WeightedAverageScorer NewWeightedAverage(
    std::map<std::string, std::shared_ptr<const Scorer>> scores,
    std::map<std::string, double> weights);

}  // namespace core::scores

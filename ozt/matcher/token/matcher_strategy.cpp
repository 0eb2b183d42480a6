/*
 * Maps each configured strategy name to the function that builds it; NewMatcher looks names up
 * here.
 */
#include "ozt/matcher/token/matcher_strategy.h"

namespace ozt::matcher::token {

const std::map<std::string, MatcherStrategyConstructor>& MatcherStrategies() {
  // Never freed, so the reference stays valid during static destruction.
  static const auto* const kStrategies = new std::map<std::string, MatcherStrategyConstructor>{
      {"minimum", NewMinimumMatcherStrategy},   {"ordered", NewOrderedMatcherStrategy},
      {"overlap", NewOverlapMatcherStrategy},   {"ratio", NewRatioMatcherStrategy},
      {"weighted", NewWeightedMatcherStrategy},
  };
  return *kStrategies;
}

}  // namespace ozt::matcher::token

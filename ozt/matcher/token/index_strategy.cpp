/*
 * Maps each registered strategy name to the factory that builds it.
 */
#include "ozt/matcher/token/index_strategy.h"

namespace ozt::matcher::token {

const std::map<std::string, IndexStrategyConstructor>& IndexStrategies() {
  // Built once on first use and never deleted, so it stays usable during program exit.
  static const auto* const kStrategies = new std::map<std::string, IndexStrategyConstructor>{
      {"combinations", NewCombinationsIndexStrategy},
      {"categories", NewCategoriesIndexStrategy},
  };
  return *kStrategies;
}

}  // namespace ozt::matcher::token

#include "ozt/matcher/token/index_strategy.h"

namespace ozt::matcher::token {

const std::map<std::string, IndexStrategyConstructor>& IndexStrategies() {
  static const auto* const strategies = new std::map<std::string, IndexStrategyConstructor>{
      {"combinations", NewCombinationsIndexStrategy},
      {"categories", NewCategoriesIndexStrategy},
  };
  return *strategies;
}

}  // namespace ozt::matcher::token

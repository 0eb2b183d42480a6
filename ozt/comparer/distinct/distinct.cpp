#include "ozt/comparer/distinct/distinct.h"

namespace ozt::comparer::distinct {

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  return token1 == token2 ? 0 : 100;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& /*token*/,
                                        const std::vector<Option>& /*options*/) const {
  return {index::Key()};
}

std::shared_ptr<Comparer> NewComparer() { return std::make_shared<Comparer>(); }

}  // namespace ozt::comparer::distinct

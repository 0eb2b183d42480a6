/*
 * Scores tokens by plain string equality, so a difference in case alone already gives 0, and
 * builds the one key from the unchanged token, even when that is empty.
 */
#include "ozt/comparer/exact/exact.h"

namespace ozt::comparer::exact {

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  return token1 == token2 ? 100 : 0;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& token,
                                        const std::vector<Option>& /*options*/) const {
  return {index::Key(token)};
}

std::shared_ptr<Comparer> NewComparer() { return std::make_shared<Comparer>(); }

}  // namespace ozt::comparer::exact

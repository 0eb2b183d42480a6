// The "exact" comparer: tokens match only when they are equal byte for byte, and a token is its
// own index key.
#pragma once

#include <memory>

#include "ozt/comparer/comparer.h"

namespace ozt::comparer::exact {

class Comparer : public comparer::Comparer {
 public:
  // 100 for equal tokens, else 0.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // One key: the token.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }
};

std::shared_ptr<Comparer> NewComparer();

}  // namespace ozt::comparer::exact

// The "distinct" comparer: the reverse of "exact". Different tokens score 100 and equal ones 0,
// so it must be asked even for identical values. Every token falls into the one empty key.
#pragma once

#include <memory>

#include "ozt/comparer/comparer.h"

namespace ozt::comparer::distinct {

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // 0 for equal tokens, else 100.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // One key: the empty text.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }
  bool IsCompareMandatory() const override { return true; }
};

std::shared_ptr<Comparer> NewComparer();

}  // namespace ozt::comparer::distinct

// The "distinct" comparer: the reverse of "exact". Different tokens score 100 and equal ones 0,
// so it must be asked even for identical values. With folds, two tokens that read the same once
// folded count as equal too (an address written `mariya.` and one written `mariia.` are two
// spellings of one name, not a slip). Every token falls into the one empty key.
#pragma once

#include <memory>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/comparer/fold/fold.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::distinct {

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // folds: none with an empty `from`.
  explicit Comparer(std::vector<fold::Fold> folds = {}) : folds_(std::move(folds)) {}

  // 0 for equal tokens, or for tokens equal once folded; else 100.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // One key: the empty text.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }
  bool IsCompareMandatory() const override { return true; }

 private:
  std::vector<fold::Fold> folds_;
};

std::shared_ptr<Comparer> NewComparer();
// Attributes: "folds" (optional), as the fold comparer reads them.
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes);

}  // namespace ozt::comparer::distinct

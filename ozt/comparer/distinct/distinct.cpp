/*
 * Reverses an equality check: a pair scores only when its tokens differ both as written and after
 * the configured folds.
 */
#include "ozt/comparer/distinct/distinct.h"

namespace ozt::comparer::distinct {

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (token1 == token2) return 0;
  // Both sides are folded: with "y" to "i", "yakovlev" becomes "iakovlev" and meets a token
  // already written that way.
  if (!folds_.empty() && fold::Apply(folds_, token1) == fold::Apply(folds_, token2)) return 0;
  return 100;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& /*token*/,
                                        const std::vector<Option>& /*options*/) const {
  return {index::Key()};
}

std::shared_ptr<Comparer> NewComparer() { return std::make_shared<Comparer>(); }

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes) {
  // ReadFolds runs only when the key is present, so leaving it out gives plain comparison.
  if (!attributes.Has("folds")) return NewComparer();
  return std::make_shared<Comparer>(fold::ReadFolds(attributes));
}

}  // namespace ozt::comparer::distinct

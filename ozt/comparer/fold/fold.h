// The "fold" comparer: another comparer asked about the tokens as written and, when that refuses,
// about the tokens with a configured list of look-alike spellings replaced (a scanner reading "rn"
// as "m", "0" as "o"). Folding inside the comparison rather than in the stored value keeps an
// honest typo measured on what was written: "Katherne" is one edit from "Katherine", while its
// folded "katheme" is three. Index keys are those of the folded token only, as many as the inner
// comparer gives: two tokens that match only as written meet through another key of a rule, or not
// at all (keys of both spellings grew the example configuration's memory by 1.5 % at 100,000
// records for no pair found).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::fold {

// One replacement: every occurrence of `from` (not empty) becomes `to`, left to right.
struct Fold {
  std::string from;
  std::string to;
};

// The folds applied one after another, in order.
std::string Apply(const std::vector<Fold>& folds, const std::string& token);

// The attribute "folds" (required), a list of objects with the strings "from" (not empty, else
// "a fold needs a text to replace") and "to".
std::vector<Fold> ReadFolds(const config::Attributes& attributes);

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // inner: not null; folds: none with an empty `from`.
  Comparer(std::shared_ptr<const comparer::Comparer> inner, std::vector<Fold> folds);

  // The inner score of the tokens as written when it is not 0; else the inner score of the folded
  // tokens (0 when folding changes neither). Errors of the inner comparer are thrown.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The inner keys of the folded token.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  // What the inner comparer answers.
  bool IsCompareMandatory() const override;
  bool IndexReadsContext() const override { return inner_->IndexReadsContext(); }

 private:
  std::shared_ptr<const comparer::Comparer> inner_;
  std::vector<Fold> folds_;
};

// Attributes: "comparerID" (resolved at once through comparers, whose error is passed on) and
// "folds", a list of objects with the strings "from" (not empty, else "a fold needs a text to
// replace") and "to".
std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes);

}  // namespace ozt::comparer::fold

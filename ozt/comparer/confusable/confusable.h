// The "confusable" comparer: letters that a scanner or a hurried reader takes for others (`rn` for
// `m`, `v` for `u`) do not keep two tokens apart. It stands in front of another comparer and asks
// it twice: about the tokens as written and about the tokens with every confusion folded to one
// form, and keeps the better score. Folding only on the second question keeps what the inner
// comparer finds in the written tokens: `katherne` stays one edit from `katherine`, although its
// folded form `katheme` is two.
//
// Folding replaces, for each confusion in the configured order, every occurrence of its `from`
// text left to right by its `to` text. A token is indexed under the inner comparer's keys of the
// written and of the folded token (the folded ones only when they differ), so two tokens that meet
// only when folded still share a key.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::confusable {

// One confusion: `from` (not empty) is read as `to`.
struct Confusion {
  std::string from;
  std::string to;
};

class Comparer : public comparer::Comparer, public comparer::MandatoryComparer {
 public:
  // confusions: each `from` not empty.
  Comparer(std::shared_ptr<const comparer::Comparer> comp, std::vector<Confusion> confusions);

  // The inner comparer's score of the written tokens, or of the folded tokens when that is
  // higher. Errors of the inner comparer are thrown.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The inner comparer's keys of the written token, then those of the folded token that are new.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  // What the inner comparer answers; false when it does not ask to be asked.
  bool IsCompareMandatory() const override;

  // The token with every confusion folded.
  std::string Fold(const std::string& token) const;

 private:
  std::shared_ptr<const comparer::Comparer> comp_;
  std::vector<Confusion> confusions_;
};

// Attributes, in reading order: "comparerID" (resolved at once through comparers, whose error is
// passed on) and "confusions" (list of objects with the strings "from", not empty, else
// "a confusion needs a text to replace", and "to").
std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes);

}  // namespace ozt::comparer::confusable

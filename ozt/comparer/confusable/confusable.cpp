/*
 * Wraps another comparer so that tokens with confusable spellings can still match. Compare and
 * Index first ask the wrapped comparer about the written tokens, then about Fold's output when
 * that can change the answer. NewComparer reads the wrapped comparer's ID and the ordered
 * confusions from the attributes.
 */
#include "ozt/comparer/confusable/confusable.h"

#include <algorithm>

#include "platform/errors/errors.h"

namespace ozt::comparer::confusable {

using platform::errors::Errorf;

Comparer::Comparer(std::shared_ptr<const comparer::Comparer> comp,
                   std::vector<Confusion> confusions)
    : comp_(std::move(comp)), confusions_(std::move(confusions)) {}

std::string Comparer::Fold(const std::string& token) const {
  std::string folded = token;
  // Each confusion works on the result of the one before, so their order can matter.
  for (const Confusion& confusion : confusions_) {
    std::string::size_type at = folded.find(confusion.from);
    while (at != std::string::npos) {
      folded.replace(at, confusion.from.size(), confusion.to);
      // Resumes behind the inserted text; otherwise "a" to "aa" would keep finding its own output.
      at = folded.find(confusion.from, at + confusion.to.size());
    }
  }
  return folded;
}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  const uint8_t written = comp_->Compare(token1, token2);
  // 100 is the top score, so folding cannot raise it.
  if (written == 100) return written;
  std::string folded1 = Fold(token1);
  std::string folded2 = Fold(token2);
  // With both tokens unchanged, a second call would repeat the first.
  if (folded1 == token1 && folded2 == token2) return written;
  return std::max(written, comp_->Compare(folded1, folded2));
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const {
  std::vector<index::Key> keys = comp_->Index(ctx, token, options);
  const std::string folded = Fold(token);
  if (folded == token) return keys;
  for (index::Key& key : comp_->Index(ctx, folded, options)) {
    // Compares by text, also against folded keys already added.
    const bool known = std::any_of(keys.begin(), keys.end(),
                                   [&](const index::Key& k) { return k.Text() == key.Text(); });
    if (!known) keys.push_back(std::move(key));
  }
  return keys;
}

bool Comparer::IsCompareMandatory() const {
  // The cast gives null for a comparer without this interface, which counts as not mandatory.
  const auto* mandatory = dynamic_cast<const MandatoryComparer*>(comp_.get());
  return mandatory != nullptr && mandatory->IsCompareMandatory();
}

std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes) {
  std::shared_ptr<const comparer::Comparer> inner = comparers(attributes.String("comparerID"));
  std::vector<Confusion> confusions;
  for (const config::Attributes& entry : attributes.AttributesSlice("confusions")) {
    Confusion confusion{entry.String("from"), entry.String("to")};
    // An empty text is found at every position, so Fold would never finish.
    if (confusion.from.empty()) throw Errorf("a confusion needs a text to replace");
    confusions.push_back(std::move(confusion));
  }
  return std::make_shared<Comparer>(std::move(inner), std::move(confusions));
}

}  // namespace ozt::comparer::confusable

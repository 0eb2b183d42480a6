/*
 * Puts a configured list of replacements in front of another comparer. Compare asks the inner
 * comparer about the written tokens first and folds only after a 0, while Index folds every time,
 * so the keys follow the folded spelling alone. ReadFolds refuses an empty `from`, which Apply
 * depends on.
 */
#include "ozt/comparer/fold/fold.h"

#include "platform/errors/errors.h"

namespace ozt::comparer::fold {

using platform::errors::Error;

std::string Apply(const std::vector<Fold>& folds, const std::string& token) {
  std::string out = token;
  for (const Fold& f : folds) {
    // Spares the copy when the fold does not occur.
    if (out.find(f.from) == std::string::npos) continue;
    std::string next;
    next.reserve(out.size());
    size_t at = 0;
    // The search runs over `out`, which stays unchanged during a pass, and resumes behind each
    // hit, so a fold never replaces its own output: "a" to "aa" turns "aa" into "aaaa" and ends.
    // An empty `from` would never move `at` forward.
    for (size_t hit = out.find(f.from); hit != std::string::npos; hit = out.find(f.from, at)) {
      next.append(out, at, hit - at);
      next.append(f.to);
      at = hit + f.from.size();
    }
    next.append(out, at, std::string::npos);
    out = std::move(next);
  }
  return out;
}

Comparer::Comparer(std::shared_ptr<const comparer::Comparer> inner, std::vector<Fold> folds)
    : inner_(std::move(inner)), folds_(std::move(folds)) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  const uint8_t score = inner_->Compare(token1, token2);
  if (score != 0) return score;
  std::string folded1 = Apply(folds_, token1);
  std::string folded2 = Apply(folds_, token2);
  // With both tokens unchanged, a second call would only repeat the question already answered with
  // 0.
  if (folded1 == token1 && folded2 == token2) return 0;
  return inner_->Compare(folded1, folded2);
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const {
  return inner_->Index(ctx, Apply(folds_, token), options);
}

bool Comparer::IsCompareMandatory() const {
  // The inner comparer need not implement MandatoryComparer; one that does not counts as not
  // mandatory.
  const auto* mandatory = dynamic_cast<const MandatoryComparer*>(inner_.get());
  return mandatory != nullptr && mandatory->IsCompareMandatory();
}

std::vector<Fold> ReadFolds(const config::Attributes& attributes) {
  std::vector<Fold> folds;
  for (const config::Attributes& entry : attributes.AttributesSlice("folds")) {
    Fold f{entry.String("from"), entry.String("to")};
    if (f.from.empty()) throw Error("a fold needs a text to replace");
    folds.push_back(std::move(f));
  }
  return folds;
}

std::shared_ptr<Comparer> NewComparer(const comparer::Provider& comparers,
                                      const config::Attributes& attributes) {
  // Resolved before the folds are read, so an unknown comparer is reported ahead of a bad fold.
  std::shared_ptr<const comparer::Comparer> inner = comparers(attributes.String("comparerID"));
  return std::make_shared<Comparer>(std::move(inner), ReadFolds(attributes));
}

}  // namespace ozt::comparer::fold

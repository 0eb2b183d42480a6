#include "ozt/comparer/nickname/nickname.h"

#include <cstdint>
#include <string>

#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::nickname {

Comparer::Comparer(names::Canonical canonical, names::nocommonnames::Operation pre_post_processor,
                   std::vector<fold::Fold> folds)
    : canonical_(std::move(canonical)),
      pre_post_processor_(std::move(pre_post_processor)),
      folds_(std::move(folds)) {}

std::string Comparer::CanonicalForm(std::string_view token) const {
  std::string form = platform::text::ToLower(token);
  if (pre_post_processor_) form = pre_post_processor_(form);
  std::string listed = canonical_.Of(form);
  if (!folds_.empty() && listed == form) {
    std::string folded = fold::Apply(folds_, form);
    if (folded != form) listed = canonical_.Of(folded);
  }
  if (pre_post_processor_) listed = pre_post_processor_(listed);
  if (!folds_.empty()) listed = fold::Apply(folds_, listed);
  return listed;
}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (token1 == token2) return 100;
  return CanonicalForm(token1) == CanonicalForm(token2) ? 100 : 0;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& token,
                                        const std::vector<Option>& /*options*/) const {
  std::string form = CanonicalForm(token);
  if (form.empty()) return {};
  return {index::Key(std::move(form))};
}

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes) {
  names::nocommonnames::Operation filter;
  if (attributes.Bool("removeCommon")) {
    std::string preset = attributes.String("preset");
    int64_t top_n = attributes.Int("topN");
    filter = names::nocommonnames::NewOperation(preset, top_n);
  }
  std::vector<fold::Fold> folds;
  if (attributes.Has("folds")) folds = fold::ReadFolds(attributes);
  return std::make_shared<Comparer>(names::NewCanonicalPreset("NICKNAMES"), std::move(filter),
                                    std::move(folds));
}

}  // namespace ozt::comparer::nickname

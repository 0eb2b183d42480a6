/*
 * Reduces names to the forms under which a nickname and its full names meet. Lookup finds the name
 * in the lists, FormsOf collects its canonical form and those of its further full names, and
 * Finish applies the filter and the folds to each. Compare and Index both build on these steps, so
 * tokens that share a non-empty canonical form also share a key.
 */
#include "ozt/comparer/nickname/nickname.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::nickname {

Comparer::Comparer(names::Canonical canonical, names::nocommonnames::Operation pre_post_processor,
                   std::vector<fold::Fold> folds, names::FullForms full_forms)
    : canonical_(std::move(canonical)),
      pre_post_processor_(std::move(pre_post_processor)),
      folds_(std::move(folds)),
      full_forms_(std::move(full_forms)) {}

Comparer::Listed Comparer::Lookup(std::string_view token) const {
  Listed listed{.name = platform::text::ToLower(token), .form = {}};
  if (pre_post_processor_) listed.name = pre_post_processor_(listed.name);
  listed.form = canonical_.Of(listed.name);
  // A form equal to the name means the list changed nothing, so the folded spelling gets a try:
  // "Bi11" is lowered to "bi11", folds to "bill" with "1" read as "l", and is then looked up as
  // that.
  if (!folds_.empty() && listed.form == listed.name) {
    std::string folded = fold::Apply(folds_, listed.name);
    if (folded != listed.name) {
      listed.form = canonical_.Of(folded);
      // The folded spelling becomes the name only when one of the lists knows it. The full-form
      // list is asked too, because a short name may have full names there and still be its own
      // canonical form.
      if (listed.form != folded || !full_forms_.Of(folded).empty()) listed.name = std::move(folded);
    }
  }
  return listed;
}

std::string Comparer::Finish(std::string listed) const {
  // The filter runs a second time because the list may have turned a nickname into a common name.
  // The folds come last, so that the lists have seen the spelling they know.
  if (pre_post_processor_) listed = pre_post_processor_(listed);
  if (!folds_.empty()) listed = fold::Apply(folds_, listed);
  return listed;
}

std::string Comparer::CanonicalForm(std::string_view token) const {
  return Finish(Lookup(token).form);
}

std::vector<std::string> Comparer::Forms(std::string_view token) const {
  return FormsOf(Lookup(token));
}

std::vector<std::string> Comparer::FormsOf(Listed listed) const {
  // The canonical form goes in first even when it is empty, so the result has at least one
  // element, which Index relies on.
  std::vector<std::string> forms{Finish(std::move(listed.form))};
  for (const std::string& full : full_forms_.Of(listed.name)) {
    // A full name is reduced like a token of its own, so that "Chris" and "Christopher" arrive at
    // the same text.
    std::string form = Finish(canonical_.Of(full));
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
      forms.push_back(std::move(form));
    }
  }
  return forms;
}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  if (token1 == token2) return 100;
  Listed listed1 = Lookup(token1);
  Listed listed2 = Lookup(token2);
  // Without further full names on either side each token has exactly one form, and comparing the
  // two directly spares building the lists.
  if (full_forms_.Of(listed1.name).empty() && full_forms_.Of(listed2.name).empty()) {
    return Finish(std::move(listed1.form)) == Finish(std::move(listed2.form)) ? 100 : 0;
  }
  std::vector<std::string> forms1 = FormsOf(std::move(listed1));
  std::vector<std::string> forms2 = FormsOf(std::move(listed2));
  for (const std::string& form : forms1) {
    if (std::find(forms2.begin(), forms2.end(), form) != forms2.end()) return 100;
  }
  return 0;
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& /*ctx*/,
                                        const std::string& token,
                                        const std::vector<Option>& /*options*/) const {
  std::vector<std::string> forms = Forms(token);
  // An empty canonical form drops the further forms as well, so such a token gets no key at all.
  if (forms.front().empty()) return {};
  std::vector<index::Key> keys;
  keys.reserve(forms.size());
  for (std::string& form : forms) keys.emplace_back(std::move(form));
  return keys;
}

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes) {
  names::nocommonnames::Operation filter;
  // "preset" and "topN" are read only when the filter is on; otherwise filter stays empty, and
  // Lookup and Finish skip it.
  if (attributes.Bool("removeCommon")) {
    std::string preset = attributes.String("preset");
    int64_t top_n = attributes.Int("topN");
    filter = names::nocommonnames::NewOperation(preset, top_n);
  }
  std::vector<fold::Fold> folds;
  if (attributes.Has("folds")) folds = fold::ReadFolds(attributes);
  return std::make_shared<Comparer>(names::NewCanonicalPreset("NICKNAMES"), std::move(filter),
                                    std::move(folds),
                                    names::NewFullFormsPreset("NICKNAME_FULL_FORMS"));
}

}  // namespace ozt::comparer::nickname

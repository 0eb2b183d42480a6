// The "nickname" comparer: a nickname and its full form compare equal. Both tokens are reduced to
// a canonical form (lower case, optionally with common names dropped, nicknames replaced by their
// full form from the embedded nickname list, then optionally a list of look-alike spellings folded,
// as a scanner confuses "rn" and "m"), which is also the token's first index key. Folding after
// the nickname list keeps a listed nickname meeting its full form however either is spelled
// ("Bernie" and "Bernard" both give "bemard"); a token that the list does not know is looked up
// once more with its folds applied, so a scanned nickname ("Bi11") still finds its full form.
// A short form of several names ("Chris": Christopher, Christina, ...) also takes the canonical
// forms of the further full names the embedded full-name list gives it, each a further key: two
// tokens compare equal when they share any form, so "Chris" meets both, the two full names stay
// apart, and a name with one form keeps its one key.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "names/names.h"
#include "names/nocommonnames/nocommonnames.h"
#include "ozt/comparer/comparer.h"
#include "ozt/comparer/fold/fold.h"
#include "ozt/config/attributes.h"

namespace ozt::comparer::nickname {

class Comparer : public comparer::Comparer {
 public:
  // pre_post_processor may be empty (no common-name filter); folds may be empty (none folded),
  // none has an empty `from`; full_forms may be empty (one form per name).
  Comparer(names::Canonical canonical, names::nocommonnames::Operation pre_post_processor,
           std::vector<fold::Fold> folds = {}, names::FullForms full_forms = {});

  // 100 for equal tokens or tokens that share a form (two empty forms included), else 0.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The forms as keys, the canonical form first; none when the canonical form is empty.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }

  std::string CanonicalForm(std::string_view token) const;
  // The canonical form, then the further forms of the token's full names, none repeated.
  std::vector<std::string> Forms(std::string_view token) const;

 private:
  // The name that the lists know the token by, and its canonical form before the common-name
  // filter and the folds are applied to it.
  struct Listed {
    std::string name;
    std::string form;
  };
  Listed Lookup(std::string_view token) const;
  // The forms of a looked-up token, as Forms gives them.
  std::vector<std::string> FormsOf(Listed listed) const;
  // A listed form with the common-name filter and the folds applied.
  std::string Finish(std::string listed) const;

  names::Canonical canonical_;                          // The "NICKNAMES" list.
  names::nocommonnames::Operation pre_post_processor_;  // Empty when common names stay.
  std::vector<fold::Fold> folds_;                       // Applied to the listed form last.
  names::FullForms full_forms_;                         // The "NICKNAME_FULL_FORMS" list.
};

// Attributes, in reading order: "removeCommon" (boolean, required) and, when it is true, the
// common-name filter's "preset" and "topN"; "folds" (optional, as the "fold" comparer reads it).
// Loads "NICKNAMES" and "NICKNAME_FULL_FORMS" anew.
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes);

}  // namespace ozt::comparer::nickname

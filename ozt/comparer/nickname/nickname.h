// The "nickname" comparer: a nickname and its full form compare equal. Both tokens are reduced to
// a canonical form (lower case, optionally with common names dropped, nicknames replaced by their
// full form from the embedded nickname list, then optionally a list of look-alike spellings folded,
// as a scanner confuses "rn" and "m"), which is also the token's one index key. Folding after the
// nickname list keeps a listed nickname meeting its full form however either is spelled
// ("Bernie" and "Bernard" both give "bemard"); a token that the list does not know is looked up
// once more with its folds applied, so a scanned nickname ("Bi11") still finds its full form.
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
  // none has an empty `from`.
  Comparer(names::Canonical canonical, names::nocommonnames::Operation pre_post_processor,
           std::vector<fold::Fold> folds = {});

  // 100 for equal tokens or equal canonical forms (two empty forms included), else 0.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // The canonical form as the one key; none when it is empty.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;
  bool IndexReadsContext() const override { return false; }

  std::string CanonicalForm(std::string_view token) const;

 private:
  names::Canonical canonical_;                          // The "NICKNAMES" list.
  names::nocommonnames::Operation pre_post_processor_;  // Empty when common names stay.
  std::vector<fold::Fold> folds_;                       // Applied to the listed form last.
};

// Attributes, in reading order: "removeCommon" (boolean, required) and, when it is true, the
// common-name filter's "preset" and "topN"; "folds" (optional, as the "fold" comparer reads it).
// Loads "NICKNAMES" anew.
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes);

}  // namespace ozt::comparer::nickname

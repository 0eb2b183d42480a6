/*
 * Keeps the scores, owned ID texts and record numbers of one comparison, and empties them for the
 * next while holding on to the memory.
 */
#include "ozt/rule/match_scratch.h"

#include <utility>

namespace ozt::rule {

matcher::Score* MatchScratch::Kept(const matcher::Matcher* m, std::string_view part1,
                                   std::string_view part2, bool add) {
  const PairView key{m, part1, part2};
  return add ? scores_.TryEmplace(key, kNoScore).first : scores_.Find(key);
}

std::string_view MatchScratch::Own(std::string id) {
  if (owned_used_ == owned_ids_.size()) owned_ids_.emplace_back();
  std::string& owned = owned_ids_[owned_used_++];
  owned = std::move(id);
  return owned;
}

uint32_t MatchScratch::RecordNumber(std::string_view id) {
  // The next number is the length of record_ids_, so table and list must grow together: with two
  // IDs known, a new one gets 2 and lands at position 2.
  auto [number, fresh] = record_numbers_.TryEmplace(id, static_cast<uint32_t>(record_ids_.size()));
  if (fresh) record_ids_.push_back(id);
  return *number;
}

void MatchScratch::Reset() {
  scores_.Clear();
  sharing_ = nullptr;
  // Later calls of Own overwrite these strings, so views from before must no longer be used.
  owned_used_ = 0;
  record_numbers_.Clear();
  record_ids_.clear();
}

size_t MatchScratch::PairHash::operator()(const PairView& k) const {
  const size_t h1 = std::hash<std::string_view>()(k.part1);
  const size_t h2 = std::hash<std::string_view>()(k.part2);
  const size_t hm = std::hash<const void*>()(k.matcher);
  return platform::containers::SpreadHash(hm) ^
         (h1 + 0x9e3779b97f4a7c15ULL + (h2 << 6) + (h2 >> 2));
}

}  // namespace ozt::rule

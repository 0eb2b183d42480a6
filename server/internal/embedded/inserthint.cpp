#include "server/internal/embedded/inserthint.h"

#include <string_view>

#include "server/internal/embedded/keys.h"

namespace server::internal::embedded {
namespace {

// How many bytes of the first part of a matching key its group takes: groups of two bytes hold few
// enough pairs that a pair is placed from a few levels below the top of the buffer's list, and
// are used often enough that few pairs start a group of their own (one byte or three take more
// key comparisons per pair).
constexpr size_t kGroupBytes = 2;

// The length of key's group prefix, or 0 when key belongs to no group. Called twice for every key
// the write buffer takes, so the rule's colon and a zero byte before it are looked for with
// memchr rather than one byte at a time.
size_t GroupLength(std::string_view key) {
  if (key.starts_with(kJournalPrefix)) return kJournalPrefix.size();
  if (!key.starts_with(kIndexPrefix)) return 0;
  const std::string_view rest = key.substr(kIndexPrefix.size());
  const size_t colon = rest.find(':');
  // No rule, or a zero byte before the colon: the colon (if any) is the value's.
  if (colon == std::string_view::npos || colon == 0 ||
      rest.substr(0, colon).find(kSep) != std::string_view::npos) {
    return 0;
  }
  // The rule's ID, its colon, and the first bytes of the key's first part, as many as it has.
  const size_t i = kIndexPrefix.size() + colon;
  size_t end = i + 1;
  while (end < key.size() && end - i <= kGroupBytes && key[end] != kSep) ++end;
  return end;
}

class InsertHint : public rocksdb::SliceTransform {
 public:
  const char* Name() const override { return "zembrio.InsertHint.1"; }
  rocksdb::Slice Transform(const rocksdb::Slice& key) const override {
    return rocksdb::Slice(key.data(), GroupLength(std::string_view(key.data(), key.size())));
  }
  bool InDomain(const rocksdb::Slice& key) const override {
    return GroupLength(std::string_view(key.data(), key.size())) != 0;
  }
};

}  // namespace

std::shared_ptr<const rocksdb::SliceTransform> NewInsertHintExtractor() {
  return std::make_shared<InsertHint>();
}

}  // namespace server::internal::embedded

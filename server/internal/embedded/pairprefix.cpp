/*
 * Cuts a pair key down to its prefix for the database's filters. The extractor and IsPairPrefix
 * both rest on one length function, where 0 means outside the domain, so they cannot disagree.
 */
#include "server/internal/embedded/pairprefix.h"

#include <string>

#include "server/internal/embedded/keys.h"

namespace server::internal::embedded {
namespace {

// The length of key's pair prefix, or 0 when key is outside the domain.
size_t PairPrefixLength(std::string_view key) {
  size_t start = 0;
  if (key.starts_with(kIndexPrefix)) {
    start = kIndexPrefix.size();
  } else if (key.starts_with(kRIndexPrefix)) {
    start = kRIndexPrefix.size();
  } else {
    return 0;
  }
  const size_t sep = key.find(kSep, start);
  // A key with no separator ("idx/k") or an empty first part ("idx/\0r1") has no prefix. In
  // "idx/k\0r1" start is 4 and the separator is at 5, so the length is 6.
  if (sep == std::string_view::npos || sep == start) return 0;
  return sep + 1;
}

class PairPrefix : public rocksdb::SliceTransform {
 public:
  const char* Name() const override { return kPairPrefixName; }
  rocksdb::Slice Transform(const rocksdb::Slice& key) const override {
    return rocksdb::Slice(key.data(), PairPrefixLength(std::string_view(key.data(), key.size())));
  }
  bool InDomain(const rocksdb::Slice& key) const override {
    return PairPrefixLength(std::string_view(key.data(), key.size())) != 0;
  }
};

}  // namespace

bool IsPairPrefix(std::string_view prefix) {
  // An empty prefix also has length 0, which would equal its size, hence the second test.
  return PairPrefixLength(prefix) == prefix.size() && !prefix.empty();
}

std::shared_ptr<const rocksdb::SliceTransform> NewPairPrefixExtractor() {
  return std::make_shared<PairPrefix>();
}

}  // namespace server::internal::embedded

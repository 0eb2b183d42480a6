// The writes of index pairs and reverse-index entries (indexrepo.h), built and checked before
// anything is written, then made inside one write of the store.
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pkg/client/indexrepo.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {

class IndexWrites {
 public:
  // Adds the pairs of every matching key and value. Throws as keys.h does for a part holding a
  // zero byte; nothing of the call is then added.
  void AddPairs(const std::map<std::string, std::vector<std::string>>& values_by_key);
  // As AddPairs, each key's values given as views, in the order given.
  void AddPairs(std::span<const core::client::IndexEntryView> values_by_key);
  // Adds each record reference's keys to its reverse-index entry (none for a reference without
  // keys). Throws as AddPairs; nothing of the call is then added.
  void AddReverse(const std::map<std::string, std::vector<std::string>>& keys_by_id);
  void AddReverse(const std::map<std::string, std::vector<std::string_view>>& keys_by_id);

  // Adds everything of other after what is here.
  void Append(IndexWrites other);

  bool empty() const { return pairs_.empty() && reverse_.empty(); }
  // About the bytes the writes take in a batch of the store.
  size_t EncodedSize() const;
  // Puts the pairs (empty values) and merges the key sets, in the order added.
  void WriteTo(Txn& txn) const;

 private:
  std::vector<std::string> pairs_;                            // index pair keys
  std::vector<std::pair<std::string, std::string>> reverse_;  // entry key, key set to merge
};

}  // namespace server::internal::embedded

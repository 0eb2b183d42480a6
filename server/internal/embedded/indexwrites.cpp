#include "server/internal/embedded/indexwrites.h"

#include <utility>

#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/keyset.h"

namespace server::internal::embedded {

void IndexWrites::AddPairs(const std::map<std::string, std::vector<std::string>>& values_by_key) {
  const size_t before = pairs_.size();
  try {
    for (const auto& [key, values] : values_by_key) {
      for (const auto& value : values) pairs_.push_back(IndexPairKey(key, value));
    }
  } catch (...) {
    pairs_.resize(before);
    throw;
  }
}

void IndexWrites::AddReverse(const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  const size_t before = reverse_.size();
  try {
    for (const auto& [id, keys] : keys_by_id) {
      if (keys.empty()) continue;
      reverse_.emplace_back(RIndexKey(id), EncodeKeySet(keys));
    }
  } catch (...) {
    reverse_.resize(before);
    throw;
  }
}

void IndexWrites::Append(IndexWrites other) {
  if (empty()) {
    *this = std::move(other);
    return;
  }
  for (auto& key : other.pairs_) pairs_.push_back(std::move(key));
  for (auto& entry : other.reverse_) reverse_.push_back(std::move(entry));
}

void IndexWrites::WriteTo(Txn& txn) const {
  for (const auto& key : pairs_) txn.Put(key, {});
  for (const auto& [key, keys] : reverse_) txn.Merge(key, keys);
}

}  // namespace server::internal::embedded

/*
 * Collects encoded index pair keys and reverse-index entries in two vectors, to be written later
 * into a caller's transaction. The adding calls do the encoding, so a refused part throws before
 * anything reaches the store, and a call that throws is undone back to the length it started from.
 * Writing is const and leaves the collection filled.
 */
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
    // Keys are only pushed at the end, so cutting back to the old length removes just this call's:
    // with 3 pairs before and 2 added when the third throws, 5 shrink to 3.
    pairs_.resize(before);
    throw;
  }
}

void IndexWrites::AddPairs(std::span<const core::client::IndexEntryView> values_by_key) {
  const size_t before = pairs_.size();
  try {
    for (const core::client::IndexEntryView& entry : values_by_key) {
      for (std::string_view value : entry.values) pairs_.push_back(IndexPairKey(entry.key, value));
    }
  } catch (...) {
    pairs_.resize(before);
    throw;
  }
}

namespace {

template <typename Key>
void AddReverseOf(const std::map<std::string, std::vector<Key>>& keys_by_id,
                  std::vector<std::pair<std::string, std::string>>& reverse) {
  const size_t before = reverse.size();
  try {
    for (const auto& [id, keys] : keys_by_id) {
      if (keys.empty()) continue;
      reverse.emplace_back(RIndexKey(id), EncodeKeySet(keys));
    }
  } catch (...) {
    reverse.resize(before);
    throw;
  }
}

}  // namespace

void IndexWrites::AddReverse(const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  AddReverseOf(keys_by_id, reverse_);
}

void IndexWrites::AddReverse(
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  AddReverseOf(keys_by_id, reverse_);
}

void IndexWrites::Append(IndexWrites other) {
  if (empty()) {
    *this = std::move(other);
    return;
  }
  for (auto& key : other.pairs_) pairs_.push_back(std::move(key));
  for (auto& entry : other.reverse_) reverse_.push_back(std::move(entry));
}

size_t IndexWrites::EncodedSize() const {
  // A batch entry is its type, the lengths of key and value, then their bytes.
  constexpr size_t kEntryOverhead = 8;
  size_t size = 0;
  // A pair key of 20 bytes counts as 28, its value being empty.
  for (const auto& key : pairs_) size += key.size() + kEntryOverhead;
  for (const auto& [key, keys] : reverse_) size += key.size() + keys.size() + kEntryOverhead;
  return size;
}

void IndexWrites::WriteTo(Txn& txn) const {
  for (const auto& key : pairs_) txn.Put(key, {});
  // A merge adds to the key set stored for the reference, where a put would replace it.
  for (const auto& [key, keys] : reverse_) txn.Merge(key, keys);
}

}  // namespace server::internal::embedded

#include "core/pkg/client/memory_string_sets.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/pkg/client/memory_packing.h"

namespace core::client {
namespace {

// Up to this many items (stored and given together), Add looks for duplicates by scanning; beyond
// it, through a hash set made for the call.
constexpr size_t kScanUpTo = 32;

std::vector<std::string_view> Unpack(std::string_view items) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < items.size()) {
    out.push_back(packing::ReadItem(items, pos));
  }
  return out;
}

// The first of the items, which hold at least one.
std::string_view FirstItem(std::string_view items) {
  size_t pos = 0;
  return packing::ReadItem(items, pos);
}

std::string Pack(const std::vector<std::string_view>& items) {
  std::string out;
  for (std::string_view item : items) packing::AppendItem(out, item);
  return out;
}

// The items of a key without values.
std::string PackedKey(std::string_view key) {
  std::string items;
  packing::AppendItem(items, key);
  return items;
}

// Whether the items from position from on hold item.
bool HoldsItem(std::string_view items, size_t from, std::string_view item) {
  size_t pos = from;
  while (pos < items.size()) {
    if (packing::ReadItem(items, pos) == item) return true;
  }
  return false;
}

size_t CountItems(std::string_view items) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < items.size()) {
    packing::ReadItem(items, pos);
    ++count;
  }
  return count;
}

// A buffer of exactly the length of the items and the items: those of head, then those of tail.
std::unique_ptr<char[]> NewBuffer(std::string_view head_items, std::string_view tail_items = {}) {
  const size_t size = head_items.size() + tail_items.size();
  std::string head;
  packing::AppendNumber(head, size);
  auto bytes = std::make_unique_for_overwrite<char[]>(head.size() + size);
  std::memcpy(bytes.get(), head.data(), head.size());
  std::memcpy(bytes.get() + head.size(), head_items.data(), head_items.size());
  if (!tail_items.empty()) {
    std::memcpy(bytes.get() + head.size() + head_items.size(), tail_items.data(),
                tail_items.size());
  }
  return bytes;
}

}  // namespace

std::string_view MemoryStringSets::Entry::Items() const {
  size_t pos = 0;
  size_t n = packing::ReadNumber(bytes.get(), pos);
  return std::string_view(bytes.get() + pos, n);
}

size_t MemoryStringSets::Hash::operator()(std::string_view key) const {
  return std::hash<std::string_view>{}(key);
}

size_t MemoryStringSets::Hash::operator()(const Entry& entry) const {
  return (*this)(FirstItem(entry.Items()));
}

bool MemoryStringSets::Equal::operator()(const Entry& a, const Entry& b) const {
  return FirstItem(a.Items()) == FirstItem(b.Items());
}

bool MemoryStringSets::Equal::operator()(std::string_view key, const Entry& entry) const {
  return key == FirstItem(entry.Items());
}

bool MemoryStringSets::Equal::operator()(const Entry& entry, std::string_view key) const {
  return key == FirstItem(entry.Items());
}

void MemoryStringSets::Add(std::string_view key, const std::vector<std::string>& values) {
  auto it = entries_.find(key);
  const bool known = it != entries_.end();
  if (known && values.empty()) return;

  if (auto set = known ? sets_.find(key) : sets_.end(); set != sets_.end()) {
    // A popular key: the new values go behind the stored ones without decoding them.
    std::string added;
    for (const std::string& value : values) {
      if (set->second.insert(value).second) packing::AppendItem(added, value);
    }
    if (!added.empty()) it->bytes = NewBuffer(it->Items(), added);
    return;
  }

  const std::string fresh = known ? std::string() : PackedKey(key);  // the items of a new key
  const std::string_view stored = known ? it->Items() : std::string_view(fresh);
  size_t first_value = 0;
  packing::ReadItem(stored, first_value);  // past the key
  const size_t stored_count = CountItems(stored) - 1;
  // The new values, packed, each once: found by scanning while there are few, else through a hash
  // set made for the call.
  std::string added;
  size_t added_count = 0;
  if (stored_count + values.size() <= kScanUpTo) {
    for (const std::string& value : values) {
      if (HoldsItem(stored, first_value, value) || HoldsItem(added, 0, value)) continue;
      packing::AppendItem(added, value);
      ++added_count;
    }
  } else {
    std::vector<std::string_view> items = Unpack(stored);
    std::unordered_set<std::string_view> seen(items.begin() + 1, items.end());
    for (const std::string& value : values) {
      if (!seen.insert(value).second) continue;
      packing::AppendItem(added, value);
      ++added_count;
    }
  }
  if (known && added.empty()) return;
  // stored views the old buffer: the new one is made before the old one goes.
  if (known) {
    it->bytes = NewBuffer(stored, added);
  } else {
    it = entries_.insert(Entry{NewBuffer(stored, added)}).first;
  }
  if (stored_count + added_count >= kSetFrom) {
    auto& set = sets_.try_emplace(std::string(key)).first->second;
    std::vector<std::string_view> items = Unpack(it->Items());
    for (size_t i = 1; i < items.size(); ++i) set.emplace(items[i]);
  }
}

void MemoryStringSets::Remove(std::string_view key, const std::vector<std::string>& values) {
  auto it = entries_.find(key);
  if (it == entries_.end() || values.empty()) return;
  const Entry& entry = *it;
  std::unordered_set<std::string_view> drop(values.begin(), values.end());
  std::vector<std::string_view> items = Unpack(entry.Items());
  std::vector<std::string_view> kept;
  kept.reserve(items.size());
  kept.push_back(items[0]);
  for (size_t i = 1; i < items.size(); ++i) {
    if (!drop.contains(items[i])) kept.push_back(items[i]);
  }
  if (kept.size() == items.size()) return;
  if (auto set = sets_.find(key); set != sets_.end()) {
    if (kept.size() - 1 < kSetFrom / 2) {
      sets_.erase(set);
    } else {
      for (std::string_view value : drop) set->second.erase(std::string(value));
    }
  }
  entry.bytes = NewBuffer(Pack(kept));
}

void MemoryStringSets::Erase(std::string_view key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  entries_.erase(it);
  if (auto set = sets_.find(key); set != sets_.end()) sets_.erase(set);
}

std::optional<std::string_view> MemoryStringSets::FindPacked(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  const std::string_view items = it->Items();
  size_t first_value = 0;
  packing::ReadItem(items, first_value);  // past the key
  return items.substr(first_value);
}

void MemoryStringSets::UnpackInto(std::string_view packed, std::vector<std::string_view>& out) {
  for (size_t pos = 0; pos < packed.size();) out.push_back(packing::ReadItem(packed, pos));
}

std::optional<std::vector<std::string>> MemoryStringSets::Find(std::string_view key) const {
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // Read straight into the answer, sized once: a popular key holds hundreds of values.
  const std::string_view items = it->Items();
  size_t first_value = 0;
  packing::ReadItem(items, first_value);  // past the key
  std::vector<std::string> values;
  values.reserve(CountItems(items.substr(first_value)));
  for (size_t pos = first_value; pos < items.size();) {
    values.emplace_back(packing::ReadItem(items, pos));
  }
  return values;
}

}  // namespace core::client

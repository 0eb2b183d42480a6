#include "core/pkg/client/memory_string_sets.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/pkg/client/memory_packing.h"
#include "platform/containers/position_table.h"
#include "platform/errors/errors.h"

namespace core::client {
namespace {

// Up to this many items (stored and given together), Add looks for duplicates by scanning; beyond
// it, through a hash set of views.
constexpr size_t kScanUpTo = 32;

// A set of views for the length of one call, kept by the thread from call to call so that it
// allocates only when a call needs more room than any before.
class ViewSet {
 public:
  // Empties the set, with room for n views.
  void Reset(size_t n) {
    positions_.Clear();
    positions_.Reserve(n);
    views_.clear();
  }
  // Adds view; false when the set holds it already.
  bool Insert(std::string_view view) {
    const auto position = static_cast<uint32_t>(views_.size());
    auto is = [this, view](uint32_t p) { return views_[p] == view; };
    if (!positions_.Insert(std::hash<std::string_view>{}(view), position, is).second) return false;
    views_.push_back(view);
    return true;
  }

 private:
  platform::containers::PositionTable positions_;  // Of views_.
  std::vector<std::string_view> views_;
};

// What Add works in, per thread: the new values packed, and the set that finds duplicates.
struct AddScratch {
  std::string added;
  ViewSet seen;
};

AddScratch& ThreadAddScratch() {
  thread_local AddScratch scratch;
  return scratch;
}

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
  std::string head;  // short: no allocation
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

// The bytes of n's LEB128 form.
size_t NumberSize(uint64_t n) {
  size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

// The length of the buffer of a new key with the given values, packed.
size_t NewKeySize(std::string_view key, std::string_view value_items) {
  const size_t size = NumberSize(key.size()) + key.size() + value_items.size();
  return NumberSize(size) + size;
}

// Writes the buffer of a new key with the given values, packed, to out (NewKeySize bytes).
void WriteNewKey(char* out, std::string_view key, std::string_view value_items) {
  std::string head;  // short: no allocation
  packing::AppendNumber(head, NumberSize(key.size()) + key.size() + value_items.size());
  packing::AppendNumber(head, key.size());
  for (std::string_view part : {std::string_view(head), key, value_items}) {
    if (part.empty()) continue;
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
}

}  // namespace

MemoryStringSets::~MemoryStringSets() {
  slots_.ForEach([](Slot slot) { Free(slot); });
}

uint64_t MemoryStringSets::Layout::HashOf(Slot slot) const {
  return std::hash<std::string_view>{}(KeyOf(slot));
}

void MemoryStringSets::Free(Slot slot) {
  if ((slot & kInArena) == 0) delete[] BufferOf(slot);
}

char* MemoryStringSets::ArenaBytes(size_t size) {
  if (size > arena_left_) {
    arena_.push_back(std::make_unique_for_overwrite<char[]>(kArenaBlock));
    arena_left_ = kArenaBlock;
  }
  char* bytes = arena_.back().get() + (kArenaBlock - arena_left_);
  arena_left_ -= size;
  return bytes;
}

const char* MemoryStringSets::BufferOf(Slot slot) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(slot & kAddressMask));
}

std::string_view MemoryStringSets::ItemsOf(Slot slot) {
  const char* bytes = BufferOf(slot);
  size_t pos = 0;
  const size_t n = packing::ReadNumber(bytes, pos);
  return std::string_view(bytes + pos, n);
}

MemoryStringSets::Slot MemoryStringSets::AddressOf(const char* bytes) {
  const auto address = static_cast<Slot>(reinterpret_cast<uintptr_t>(bytes));
  if ((address & ~kAddressMask) != 0) {
    throw platform::errors::Errorf("an index buffer lies above {} bits of address", kAddressBits);
  }
  return address;
}

std::string_view MemoryStringSets::KeyOf(Slot slot) { return FirstItem(ItemsOf(slot)); }

std::optional<size_t> MemoryStringSets::Locate(const HashedKey& key) const {
  const size_t at = slots_.Find(key.hash, Holds(key));
  if (at == Table::kNone) return std::nullopt;
  return at;
}

MemoryStringSets::Slot MemoryStringSets::NewKey(std::string_view key,
                                                std::string_view value_items) {
  const size_t size = NewKeySize(key, value_items);
  if (keys_stay_ && size <= kArenaUpTo) {
    char* bytes = ArenaBytes(size);
    WriteNewKey(bytes, key, value_items);
    return AddressOf(bytes) | kInArena;
  }
  auto bytes = std::make_unique_for_overwrite<char[]>(size);
  WriteNewKey(bytes.get(), key, value_items);
  const Slot address = AddressOf(bytes.get());
  bytes.release();
  return address;
}

void MemoryStringSets::Replace(size_t at, std::unique_ptr<char[]> bytes) {
  Slot& slot = slots_.slot(at);
  const Slot old = slot;
  slot = (old & kTagMask) | AddressOf(bytes.release());
  Free(old);
}

void MemoryStringSets::Add(const HashedKey& key, const std::vector<std::string>& values) {
  AddValues(key, values);
}

void MemoryStringSets::AddViews(const HashedKey& key, std::span<const std::string_view> values) {
  AddValues(key, values);
}

template <class Values>
void MemoryStringSets::AddValues(const HashedKey& key, const Values& values) {
  slots_.Reserve(slots_.size() + 1);
  const size_t at = slots_.Probe(key.hash, Holds(key));
  const bool known = slots_.slot(at) != 0;
  if (known && values.empty()) return;

  if (auto set = known && !sets_.empty() ? sets_.find(key.text) : sets_.end(); set != sets_.end()) {
    // A popular key: the new values go behind the stored ones without decoding them.
    std::string added;
    for (std::string_view value : values) {
      if (set->second.contains(value)) continue;
      set->second.emplace(value);
      packing::AppendItem(added, value);
    }
    if (!added.empty()) Replace(at, NewBuffer(ItemsOf(slots_.slot(at)), added));
    return;
  }

  // The items stored (none for a new key) and where their values begin.
  std::string_view stored;
  size_t first_value = 0;
  if (known) {
    stored = ItemsOf(slots_.slot(at));
    packing::ReadItem(stored, first_value);  // past the key
  }
  const size_t stored_count = known ? CountItems(stored) - 1 : 0;
  // The new values, packed, each once: found by scanning while there are few, else through a hash
  // set of views.
  AddScratch& scratch = ThreadAddScratch();
  std::string& added = scratch.added;
  added.clear();
  size_t added_count = 0;
  if (stored_count + values.size() <= kScanUpTo) {
    for (std::string_view value : values) {
      if (HoldsItem(stored, first_value, value) || HoldsItem(added, 0, value)) continue;
      packing::AppendItem(added, value);
      ++added_count;
    }
  } else {
    scratch.seen.Reset(stored_count + values.size());
    for (size_t pos = first_value; pos < stored.size();) {
      scratch.seen.Insert(packing::ReadItem(stored, pos));
    }
    for (std::string_view value : values) {
      if (!scratch.seen.Insert(value)) continue;
      packing::AppendItem(added, value);
      ++added_count;
    }
  }
  if (known && added.empty()) return;
  // stored views the old buffer: the new one is made before the old one goes.
  if (known) {
    Replace(at, NewBuffer(stored, added));
  } else {
    slots_.Fill(at, (key.hash & kTagMask) | NewKey(key.text, added));
  }
  if (stored_count + added_count >= kSetFrom) {
    auto& set = sets_.try_emplace(std::string(key.text)).first->second;
    std::vector<std::string_view> items = Unpack(ItemsOf(slots_.slot(at)));
    for (size_t i = 1; i < items.size(); ++i) set.emplace(items[i]);
  }
}

void MemoryStringSets::Remove(const HashedKey& key, const std::vector<std::string>& values) {
  const std::optional<size_t> at = Locate(key);
  if (!at || values.empty()) return;
  std::unordered_set<std::string_view> drop(values.begin(), values.end());
  std::vector<std::string_view> items = Unpack(ItemsOf(slots_.slot(*at)));
  std::vector<std::string_view> kept;
  kept.reserve(items.size());
  kept.push_back(items[0]);
  for (size_t i = 1; i < items.size(); ++i) {
    if (!drop.contains(items[i])) kept.push_back(items[i]);
  }
  if (kept.size() == items.size()) return;
  if (auto set = sets_.find(key.text); set != sets_.end()) {
    if (kept.size() - 1 < kSetFrom / 2) {
      sets_.erase(set);
    } else {
      for (std::string_view value : drop) set->second.erase(std::string(value));
    }
  }
  Replace(*at, NewBuffer(Pack(kept)));  // kept views the old buffer, freed after the copy
}

void MemoryStringSets::Erase(const HashedKey& key) {
  const std::optional<size_t> found = Locate(key);
  if (!found) return;
  if (auto set = sets_.find(key.text); set != sets_.end()) sets_.erase(set);
  Free(slots_.slot(*found));
  slots_.EraseAt(*found);
}

std::optional<std::string_view> MemoryStringSets::FindPacked(const HashedKey& key) const {
  const std::optional<size_t> at = Locate(key);
  if (!at) return std::nullopt;
  const std::string_view items = ItemsOf(slots_.slot(*at));
  size_t first_value = 0;
  packing::ReadItem(items, first_value);  // past the key
  return items.substr(first_value);
}

void MemoryStringSets::UnpackInto(std::string_view packed, std::vector<std::string_view>& out) {
  for (size_t pos = 0; pos < packed.size();) out.push_back(packing::ReadItem(packed, pos));
}

std::optional<std::vector<std::string>> MemoryStringSets::Find(const HashedKey& key) const {
  const std::optional<size_t> at = Locate(key);
  if (!at) return std::nullopt;
  // Read straight into the answer, sized once: a popular key holds hundreds of values.
  const std::string_view items = ItemsOf(slots_.slot(*at));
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

// A hash map in one array (OpenTable) for small copyable keys and values (numbers, pointers,
// views), made to be filled, read and emptied again and again: Clear empties it without touching
// its slots (each slot carries the stamp of the filling it belongs to), so a map kept from one use
// to the next allocates nothing once it has grown to its work.
//
// Views held as keys or values must stay valid while they are in the map. Pointers to values stay
// valid until the next insertion or erasure. Not safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/containers/open_table.h"

namespace platform::containers {

template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename Equal = std::equal_to<>>
class FlatMap {
 public:
  FlatMap() = default;
  // first_capacity: the slots made when the first entry comes (a power of two).
  explicit FlatMap(size_t first_capacity) : table_(first_capacity) {}

  // The value under key and true when it was put there now (as value), or the value held and
  // false.
  std::pair<Value*, bool> TryEmplace(const Key& key, const Value& value) {
    table_.Reserve(table_.size() + 1);
    const uint64_t hash = Hash()(key);
    const size_t at = table_.Probe(hash, Is(key));
    Slot& slot = table_.slot(at);
    if (!table_.layout().IsFree(slot)) return {&slot.value, false};
    table_.Fill(at, Slot{.key = key, .value = value, .stamp = table_.layout().stamp});
    return {&slot.value, true};
  }

  // The value under key, or nullptr.
  Value* Find(const Key& key) {
    return const_cast<Value*>(static_cast<const FlatMap*>(this)->Find(key));
  }
  const Value* Find(const Key& key) const {
    const size_t at = table_.Find(Hash()(key), Is(key));
    return at == Table::kNone ? nullptr : &table_.slot(at).value;
  }

  // Drops key; false when it was not there.
  bool Erase(const Key& key) {
    const size_t at = table_.Find(Hash()(key), Is(key));
    if (at == Table::kNone) return false;
    table_.EraseAt(at);
    return true;
  }

  // Drops every entry; the slots stay for the next filling.
  void Clear() {
    table_.ForgetEntries();
    if (++table_.layout().stamp == 0) {  // The stamps went round: every slot is marked free anew.
      table_.Clear();
      table_.layout().stamp = 1;
    }
  }

  size_t size() const { return table_.size(); }

  // Calls visit(key, value) for every entry, in no particular order.
  template <class Visit>
  void ForEach(Visit visit) const {
    table_.ForEach([&visit](const Slot& slot) { visit(slot.key, slot.value); });
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    uint32_t stamp = 0;  // The filling the slot belongs to; another means free.
  };
  struct Layout {
    using Slot = FlatMap::Slot;
    uint32_t stamp = 1;  // The current filling; never 0, the stamp of a slot never filled.
    bool IsFree(const Slot& slot) const { return slot.stamp != stamp; }
    uint64_t HashOf(const Slot& slot) const { return Hash()(slot.key); }
  };
  using Table = OpenTable<Layout>;

  static auto Is(const Key& key) {
    return [&key](const Slot& slot) { return Equal()(slot.key, key); };
  }

  Table table_;
};

}  // namespace platform::containers

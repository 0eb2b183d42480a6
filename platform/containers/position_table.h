// A hash table of positions into an array its owner keeps (the keys live there, in the owner's
// order): each slot holds a position and the low 32 bits of its key's hash, so the table never
// reads a key to grow or to remove one, and reads one on a look-up only where those bits agree.
// The owner names its key to every look-up by its hash and a test of a position (is_key).
//
// Invariants: as OpenTable's, at most half full; a position is held at most once. Not safe for
// concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/containers/open_table.h"

namespace platform::containers {

template <Placement kPlacement = Placement::kSpread>
class BasicPositionTable {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  explicit BasicPositionTable(size_t first_capacity = 16) : table_(first_capacity) {}

  // The position held for the key, or kAbsent.
  template <class IsKey>
  uint32_t Find(uint64_t hash, IsKey is_key) const {
    const size_t at = table_.Find(Fold(hash), Matcher(hash, is_key));
    return at == Table::kNone ? kAbsent : table_.slot(at).position;
  }
  // Holds position for the key unless a position is held for it already; the position held, and
  // whether it is the one given.
  template <class IsKey>
  std::pair<uint32_t, bool> Insert(uint64_t hash, uint32_t position, IsKey is_key) {
    table_.Reserve(table_.size() + 1);
    const size_t at = table_.Probe(Fold(hash), Matcher(hash, is_key));
    const Slot& slot = table_.slot(at);
    if (slot.position != kAbsent) return {slot.position, false};
    table_.Fill(at, Slot{.position = position, .hash = Fold(hash)});
    return {position, true};
  }
  // Holds position, whose key the table does not hold (no comparisons).
  void Place(uint64_t hash, uint32_t position) {
    table_.Reserve(table_.size() + 1);
    table_.Place(Slot{.position = position, .hash = Fold(hash)});
  }
  // Drops the key's position; false when none was held.
  template <class IsKey>
  bool Erase(uint64_t hash, IsKey is_key) {
    const size_t at = table_.Find(Fold(hash), Matcher(hash, is_key));
    if (at == Table::kNone) return false;
    table_.EraseAt(at);
    return true;
  }

  // Room for entries in all.
  void Reserve(size_t entries) { table_.Reserve(entries); }
  // Drops every position, keeping the room.
  void Clear() { table_.Clear(); }
  // Drops every position and the room.
  void Release() { table_.Release(); }
  size_t size() const { return table_.size(); }

  // Calls visit(position) for every position held, in no particular order.
  template <class Visit>
  void ForEach(Visit visit) const {
    table_.ForEach([&visit](const Slot& slot) { visit(slot.position); });
  }

 private:
  struct Slot {
    uint32_t position = kAbsent;  // kAbsent: free
    uint32_t hash = 0;            // Fold of the key's hash
  };
  struct Layout {
    using Slot = BasicPositionTable::Slot;
    bool IsFree(const Slot& slot) const { return slot.position == kAbsent; }
    uint64_t HashOf(const Slot& slot) const { return slot.hash; }
  };
  using Table = OpenTable<Layout, 50, kPlacement>;

  static uint32_t Fold(uint64_t hash) { return static_cast<uint32_t>(hash); }
  template <class IsKey>
  static auto Matcher(uint64_t hash, IsKey& is_key) {
    return [folded = Fold(hash), &is_key](const Slot& slot) {
      return slot.hash == folded && is_key(slot.position);
    };
  }

  Table table_;
};

using PositionTable = BasicPositionTable<>;
// For a mixed hash, or keys that are numbers given out one after another (see Placement).
using LowBitsPositionTable = BasicPositionTable<Placement::kLowBits>;

}  // namespace platform::containers

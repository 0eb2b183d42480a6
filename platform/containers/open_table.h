// The open-addressing hash table of this code base: one array of slots (a power of two of them),
// linear probing from the slot the top bits of SpreadHash(hash) choose (see Placement), removal by
// backward shift (no tombstones: a probe stops at the first free slot). Tables that must stay small
// and quick (hundreds of fillings a record, millions of keys in memory) keep their keys their own
// way and say how through a layout:
//
//   struct Layout {
//     using Slot = ...;                    // Slot{} is free; copied when the table grows
//     bool IsFree(const Slot&) const;
//     uint64_t HashOf(const Slot&) const;  // the hash the slot was placed by (of a slot in use)
//   };
//
// The layout object lives in the table (layout()), so it may keep state that every slot is read
// against (the filling a slot belongs to, for a table emptied without touching its slots).
//
// Invariants: slots_ is empty or a power of two long; size_ slots are in use, at most
// kLoadPercent of them; every entry lies on the run of used slots that begins at its home slot.
// Not safe for concurrent use.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace platform::containers {

// A hash spread over all 64 bits (multiplied by 2^64 divided by the golden ratio), so that its top
// bits depend on all of it: a hash that is the key itself (a number, an address) chooses slots as
// well as a mixed one.
inline constexpr uint64_t SpreadHash(uint64_t hash) { return hash * 0x9e3779b97f4a7c15ULL; }

// Where an entry's run begins: the top bits of SpreadHash(hash), or the low bits of the hash as
// it is, for a hash already mixed in its low bits or keys that are small numbers given out one
// after another (the keys themselves are the hash: their low bits place them without a single
// collision). Tables that are filled from one another (a graph's nodes merged into another's)
// stay quick with low bits, where top bits crowd the entries of one table's runs together.
enum class Placement { kSpread, kLowBits };

template <class Layout, size_t kLoadPercent = 50, Placement kPlacement = Placement::kSpread>
class OpenTable {
  static_assert(kLoadPercent > 0 && kLoadPercent < 100);

 public:
  using Slot = typename Layout::Slot;
  static constexpr size_t kNone = SIZE_MAX;

  // first_capacity: the slots made when the first entry comes (a power of two).
  explicit OpenTable(size_t first_capacity = 16, Layout layout = {})
      : layout_(std::move(layout)), first_capacity_(first_capacity) {}

  // The slot holding the entry of hash that matches(slot) accepts, or the free slot where such an
  // entry goes. The table must have a slot (Reserve).
  template <class Matches>
  size_t Probe(uint64_t hash, Matches matches) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(hash);; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (layout_.IsFree(slot) || matches(slot)) return at;
    }
  }

  // The slot holding the entry of hash that matches(slot) accepts, or kNone.
  template <class Matches>
  size_t Find(uint64_t hash, Matches matches) const {
    if (size_ == 0) return kNone;
    const size_t at = Probe(hash, matches);
    return layout_.IsFree(slots_[at]) ? kNone : at;
  }

  // Room for entries in all, growing (and placing every entry anew) when the load bound needs it.
  void Reserve(size_t entries) {
    if (entries * 100 <= slots_.size() * kLoadPercent) return;
    size_t capacity = slots_.empty() ? first_capacity_ : slots_.size() * 2;
    while (entries * 100 > capacity * kLoadPercent) capacity *= 2;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
    shift_ = 64 - std::countr_zero(capacity);
    size_ = 0;
    for (const Slot& slot : old) {
      if (!layout_.IsFree(slot)) Place(slot);
    }
  }

  // Puts slot into the free slot at, which Probe gave for its hash since the table last changed.
  void Fill(size_t at, Slot slot) {
    slots_[at] = std::move(slot);
    ++size_;
  }

  // Puts slot, whose entry the table does not hold, into the first free slot of its run (no
  // comparisons). Needs room (Reserve).
  void Place(Slot slot) {
    const size_t mask = slots_.size() - 1;
    size_t at = Home(layout_.HashOf(slot));
    while (!layout_.IsFree(slots_[at])) at = (at + 1) & mask;
    Fill(at, std::move(slot));
  }

  // Frees the slot at, which is in use: each later entry of its run moves into the hole unless its
  // home lies cyclically after the hole (a probe from its home would stop at the hole).
  void EraseAt(size_t at) {
    const size_t mask = slots_.size() - 1;
    size_t hole = at;
    for (size_t next = (hole + 1) & mask; !layout_.IsFree(slots_[next]); next = (next + 1) & mask) {
      const size_t home = Home(layout_.HashOf(slots_[next]));
      if (((next - home) & mask) >= ((next - hole) & mask)) {
        slots_[hole] = std::move(slots_[next]);
        hole = next;
      }
    }
    slots_[hole] = Slot{};
    --size_;
  }

  // Frees every slot, keeping the room.
  void Clear() {
    std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }
  // The layout has made every slot free by its own means (a new filling): the count follows.
  void ForgetEntries() { size_ = 0; }
  // Frees every slot and the room.
  void Release() {
    slots_ = {};
    size_ = 0;
  }

  Slot& slot(size_t at) { return slots_[at]; }
  const Slot& slot(size_t at) const { return slots_[at]; }
  size_t size() const { return size_; }
  size_t capacity() const { return slots_.size(); }
  Layout& layout() { return layout_; }
  const Layout& layout() const { return layout_; }

  // Calls visit(slot) for every slot in use, in no particular order.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (!layout_.IsFree(slot)) visit(slot);
    }
  }

 private:
  size_t Home(uint64_t hash) const {
    if constexpr (kPlacement == Placement::kLowBits) {
      return static_cast<size_t>(hash) & (slots_.size() - 1);
    } else {
      return static_cast<size_t>(SpreadHash(hash) >> shift_);
    }
  }

  std::vector<Slot> slots_;
  int shift_ = 64;  // 64 - log2(slots_.size()): Home takes the top bits
  size_t size_ = 0;
  [[no_unique_address]] Layout layout_;
  size_t first_capacity_;
};

}  // namespace platform::containers

// A hash table in one array (open addressing, linear probing) for the work space of comparisons:
// the tables of one comparison are filled with a few hundred small entries, read back a few times
// and dropped, again and again. Clear empties the table without touching its slots (each slot
// carries the stamp of the filling it belongs to), so a table kept from one comparison to the next
// allocates nothing once it has grown to its work.
//
// Keys and values are small copyable types (numbers, pointers, views); views must stay valid while
// they are in the table. Entries never leave before Clear. Pointers to values stay valid until the
// next insertion. Not safe for concurrent use.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ozt::rule {

template <typename Key, typename Value, typename Hash, typename Equal = std::equal_to<>>
class FlatMap {
 public:
  // The value under key and true when it was put there now (as value), or the value held and
  // false.
  std::pair<Value*, bool> TryEmplace(const Key& key, const Value& value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    for (size_t i = Place(key);; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.stamp != stamp_) {
        slot.key = key;
        slot.value = value;
        slot.stamp = stamp_;
        ++size_;
        return {&slot.value, true};
      }
      if (Equal()(slot.key, key)) return {&slot.value, false};
    }
  }

  // The value under key, or nullptr.
  Value* Find(const Key& key) {
    return const_cast<Value*>(static_cast<const FlatMap*>(this)->Find(key));
  }
  const Value* Find(const Key& key) const {
    if (size_ == 0) return nullptr;
    for (size_t i = Place(key);; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.stamp != stamp_) return nullptr;
      if (Equal()(slot.key, key)) return &slot.value;
    }
  }

  // Drops every entry; the slots stay for the next filling.
  void Clear() {
    size_ = 0;
    if (++stamp_ == 0) {  // The stamps went round: every slot is marked empty anew.
      for (Slot& slot : slots_) slot.stamp = 0;
      stamp_ = 1;
    }
  }

  size_t size() const { return size_; }

 private:
  struct Slot {
    Key key{};
    Value value{};
    uint32_t stamp = 0;  // The filling the slot belongs to; another means empty.
  };

  // The first slot to try: the hash spread over all bits (a hash may be the key itself), the
  // table's share of it taken from the top.
  size_t Place(const Key& key) const {
    const uint64_t h = static_cast<uint64_t>(Hash()(key)) * 0x9e3779b97f4a7c15ULL;
    return static_cast<size_t>(h >> shift_);
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t capacity = old.empty() ? 16 : 2 * old.size();
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    const uint32_t stamp = stamp_;
    stamp_ = 1;
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.stamp == stamp) TryEmplace(slot.key, slot.value);
    }
  }

  std::vector<Slot> slots_;  // A power of two of them, at most half full; or none.
  size_t mask_ = 0;
  int shift_ = 64;
  size_t size_ = 0;
  uint32_t stamp_ = 1;
};

}  // namespace ozt::rule

// A table from a key to a set of strings, kept small: the in-memory index and reverse index hold
// millions of short keys, most with one or a few values, and a node of std::unordered_map with a
// std::vector<std::string> costs several times the text it holds.
//
// Each key and its values live in one buffer, packed: every item is its length (LEB128) followed by
// its bytes, the key first, then the values in the order they were first added. A key with many
// values also keeps a hash set of them, so that adding to a popular key needs neither a scan nor a
// decoding of its buffer. A buffer is sized to what it holds (no spare capacity); adding or
// removing values rebuilds it once per call.
//
// The buffers are found through one open-addressing table (platform::containers::OpenTable, at
// most three quarters full) of one word per slot: the buffer's address with the top bits of its
// key's hash beside it, so that a look-up reads the buffer of a slot only when those bits agree.
// Growing it rehashes every key at once (their hashes are not kept): a caller that needs short
// pauses keeps several small tables.
//
// A table whose keys are seldom erased can take the first buffer of each key from an arena of its
// own (big blocks cut in turn, no header or rounding per buffer, freed with the table); a buffer
// made again, when the values change, comes from the heap and leaves its first one unused.
//
// Items may hold any bytes. Not safe for concurrent use: the repositories guard it with their lock.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/containers/open_table.h"

namespace core::client {

class MemoryStringSets {
 public:
  // A key with its hash (std::hash of its text), for a caller that needs the hash as well (to
  // choose among several tables) to compute it once.
  struct HashedKey {
    template <class Text>
    requires std::convertible_to<const Text&, std::string_view> HashedKey(
        const Text& key)  // NOLINT(google-explicit-constructor): a key is its text
        : text(key), hash(std::hash<std::string_view>{}(text)) {}
    std::string_view text;
    uint64_t hash;
  };

  MemoryStringSets() = default;
  MemoryStringSets(const MemoryStringSets&) = delete;
  MemoryStringSets& operator=(const MemoryStringSets&) = delete;
  ~MemoryStringSets();

  // Adds the values the key's set does not hold yet, at its end, each once. Creates the key, with
  // an empty set when no value is given.
  void Add(const HashedKey& key, const std::vector<std::string>& values);
  // As Add, the values given as views.
  void AddViews(const HashedKey& key, std::span<const std::string_view> values);
  // Removes the given values from the key's set, keeping the order of the rest; the key stays,
  // also when its set becomes empty. An unknown key is left alone.
  void Remove(const HashedKey& key, const std::vector<std::string>& values);
  // Removes the key with its set; an unknown key is no error.
  void Erase(const HashedKey& key);
  // The key's values in their order, or nothing for an unknown key.
  std::optional<std::vector<std::string>> Find(const HashedKey& key) const;
  // The key's values in their order, packed (each its length as LEB128, then its bytes), or
  // nothing for an unknown key. The view is valid until the key's set changes.
  std::optional<std::string_view> FindPacked(const HashedKey& key) const;
  // Appends the values of FindPacked's answer to out, as views into it.
  static void UnpackInto(std::string_view packed, std::vector<std::string_view>& out);
  // From now on, new keys' first buffers come from the arena (see above).
  void KeepKeysInArena() { keys_stay_ = true; }
  // Keys held.
  size_t size() const { return slots_.size(); }

 private:
  // From this many values on, a key keeps a hash set of them (in sets_); below half of it again, it
  // drops the set.
  static constexpr size_t kSetFrom = 64;

  // A slot of the table: 0 when free, else the address of a key's buffer in the low kAddressBits
  // bits, kInArena when the buffer lies in the arena, and the top bits of its key's hash above
  // them. A buffer is the length of what follows (LEB128), then the items, the key first; owned by
  // the table, allocated with new[] unless it lies in the arena.
  using Slot = uint64_t;
  static constexpr int kAddressBits = 48;
  static constexpr Slot kAddressMask = (Slot{1} << kAddressBits) - 1;
  static constexpr Slot kInArena = Slot{1} << kAddressBits;
  static constexpr Slot kTagMask = ~(kAddressMask | kInArena);
  static constexpr size_t kFirstCapacity = 16;
  // The arena's blocks, and the largest buffer it takes (larger ones come from the heap).
  static constexpr size_t kArenaBlock = 32 * 1024;
  static constexpr size_t kArenaUpTo = 1024;

  struct Layout {
    using Slot = MemoryStringSets::Slot;
    bool IsFree(Slot slot) const { return slot == 0; }
    uint64_t HashOf(Slot slot) const;
  };
  using Table = platform::containers::OpenTable<Layout, 75>;

  // Whether a slot in use holds key.
  static auto Holds(const HashedKey& key) {
    return [&key](Slot slot) {
      return (slot & kTagMask) == (key.hash & kTagMask) && KeyOf(slot) == key.text;
    };
  }
  // The slot holding key, or nothing.
  std::optional<size_t> Locate(const HashedKey& key) const;
  // Add for values of either kind (strings or views).
  template <class Values>
  void AddValues(const HashedKey& key, const Values& values);
  // Replaces the buffer of slot at, freeing the old one (unless it lies in the arena).
  void Replace(size_t at, std::unique_ptr<char[]> bytes);
  // Frees the buffer of a slot in use, unless it lies in the arena.
  static void Free(Slot slot);
  // A buffer for a new key with the given values (packed), as the address bits of its slot.
  Slot NewKey(std::string_view key, std::string_view value_items);
  // Room for size bytes in the arena.
  char* ArenaBytes(size_t size);
  static const char* BufferOf(Slot slot);
  // The slot bits of a buffer's address; a fault if the address needs more than kAddressBits.
  static Slot AddressOf(const char* bytes);
  static std::string_view ItemsOf(Slot slot);
  static std::string_view KeyOf(Slot slot);

  Table slots_{kFirstCapacity};
  bool keys_stay_ = false;
  std::vector<std::unique_ptr<char[]>> arena_;  // blocks of kArenaBlock bytes
  size_t arena_left_ = 0;                       // unused bytes at the end of the last block
  // The values of every key that has at least kSetFrom / 2 of them and has had kSetFrom, by key.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unordered_set<std::string, TextHash, std::equal_to<>>,
                     TextHash, std::equal_to<>>
      sets_;
};

}  // namespace core::client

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
// Items may hold any bytes. Not safe for concurrent use: the repositories guard it with their lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace core::client {

class MemoryStringSets {
 public:
  // Adds the values the key's set does not hold yet, at its end, each once. Creates the key, with
  // an empty set when no value is given.
  void Add(std::string_view key, const std::vector<std::string>& values);
  // Removes the given values from the key's set, keeping the order of the rest; the key stays,
  // also when its set becomes empty. An unknown key is left alone.
  void Remove(std::string_view key, const std::vector<std::string>& values);
  // Removes the key with its set; an unknown key is no error.
  void Erase(std::string_view key);
  // The key's values in their order, or nothing for an unknown key.
  std::optional<std::vector<std::string>> Find(std::string_view key) const;
  // The key's values in their order, packed (each its length as LEB128, then its bytes), or
  // nothing for an unknown key. The view is valid until the key's set changes.
  std::optional<std::string_view> FindPacked(std::string_view key) const;
  // Appends the values of FindPacked's answer to out, as views into it.
  static void UnpackInto(std::string_view packed, std::vector<std::string_view>& out);
  // Keys held.
  size_t size() const { return entries_.size(); }

 private:
  // From this many values on, a key keeps a hash set of them (in sets_); below half of it again, it
  // drops the set.
  static constexpr size_t kSetFrom = 64;

  // One key with its values in one allocation: the length of what follows (LEB128), then the
  // items, the key first. The key never changes, so the entry's hash stays valid while its values
  // change (hence mutable: the elements of an unordered_set are const).
  struct Entry {
    mutable std::unique_ptr<char[]> bytes;
    std::string_view Items() const;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const;
    size_t operator()(const Entry& entry) const;
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const Entry& a, const Entry& b) const;
    bool operator()(std::string_view key, const Entry& entry) const;
    bool operator()(const Entry& entry, std::string_view key) const;
  };

  std::unordered_set<Entry, Hash, Equal> entries_;
  // The values of every key that has at least kSetFrom / 2 of them and has had kSetFrom, by key.
  std::unordered_map<std::string, std::unordered_set<std::string>, Hash, std::equal_to<>> sets_;
};

}  // namespace core::client

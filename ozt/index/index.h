// Index keys and values: a stored text format. A key or value is one or more parts joined by ':',
// each part escaped by putting '\' before every '\' and ':' of it. A rule's keys begin with the
// rule ID and its values with the input's ID. The core stores these texts, so the format must
// never change.
//
// An Index is a plain value: a table from key to an ordered list of values; keys are unique, their
// order carries no meaning. Nothing here locks.
#pragma once

#include <boost/container/small_vector.hpp>
#include <compare>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ozt::index {

// Escapes one part: '\' before every '\' and ':'.
std::string EscapePart(std::string_view part);

// Splits a key or value text into its unescaped parts. Throws "unexpected escape sequence in
// value {}" or "unexpected \ at end of value {}".
std::vector<std::string> SplitParts(std::string_view text);

class Key {
 public:
  Key() = default;
  explicit Key(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

  // The whole text escaped as one part.
  std::string EscapeColons() const { return EscapePart(text_); }
  // The first part, unescaped; throws the errors of SplitParts.
  std::string FirstPart() const;
  // True when the text begins with rule_id (as given) followed by ':'.
  bool IsOfRule(std::string_view rule_id) const;

  auto operator<=>(const Key&) const = default;
  // Against a key's text, for look-ups by a view.
  friend bool operator<(const Key& a, std::string_view b) { return a.text_ < b; }
  friend bool operator<(std::string_view a, const Key& b) { return a < b.text_; }

 private:
  std::string text_;
};

class Value {
 public:
  Value() = default;
  explicit Value(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

  std::string EscapeColons() const { return EscapePart(text_); }
  // The parts, unescaped; throws the errors of SplitParts.
  std::vector<std::string> Parts() const { return SplitParts(text_); }

  auto operator<=>(const Value&) const = default;

 private:
  std::string text_;
};

// A key's values. Most keys hold a single value: the list keeps one value in place and takes a
// heap block only from the second on.
using Values = boost::container::small_vector<Value, 1>;

class Index {
 public:
  using Map = std::map<Key, Values, std::less<>>;

  Index() = default;

  // Sets the list under the escaped key part to the one escaped value part.
  void AddNew(std::string_view key_part, std::string_view value_part);
  // Sets the list under the key text to the value texts as given (nothing escaped).
  void AddNewRaw(Key key, Values values);
  // Sets the list under the escaped key part to an empty list.
  void AddNewEmpty(std::string_view key_part);
  // Copies every entry of other, replacing the list under an equal key.
  void Add(const Index& other);
  // As Add, moving the entries out of other.
  void Add(Index&& other);
  // With at least one part and one key: appends the escaped parts joined by ':' to every list.
  void AddValue(const std::vector<std::string>& parts);

  // Every key k of this and m of other as "k:m" with the combined value lists; this index when
  // other has no keys.
  Index Join(const Index& other) const&;
  Index Join(const Index& other) &&;
  // As Join, each key holding this index's list only.
  Index JoinIndex(const Index& other) const&;
  Index JoinIndex(const Index& other) &&;
  // This index's keys, each list combined with the list of one key of other.
  Index JoinValues(const Index& other) const&;
  Index JoinValues(const Index& other) &&;

  // A copy as text: key -> value texts.
  std::map<std::string, std::vector<std::string>> AsStrings() const;

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const Map& Entries() const { return entries_; }
  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }
  // The list under key, or nullptr.
  const Values* Find(const Key& key) const;
  const Values* Find(std::string_view key) const;

  bool operator==(const Index&) const = default;

 private:
  Map entries_;
};

// Index entries as views of texts kept elsewhere (an Index, or the buffers of a repository's
// answer), which must stay in place while the view is used: the candidates' side of a comparison
// read without copying every value into a string. Entries keep the order they were added in;
// their keys are unique.
class IndexView {
 public:
  struct Entry {
    std::string_view key;
    std::span<const std::string_view> values;
  };

  IndexView() = default;
  // Every entry of idx, in key order.
  explicit IndexView(const Index& idx);
  IndexView(const IndexView&) = delete;
  IndexView& operator=(const IndexView&) = delete;

  // Adds a key (not yet held) with its values; the list of views must stay in place as well.
  void Add(std::string_view key, std::span<const std::string_view> values) {
    entries_.push_back({key, values});
  }

  size_t size() const { return entries_.size(); }
  const Entry& operator[](size_t i) const { return entries_[i]; }

 private:
  std::vector<Entry> entries_;
  std::vector<std::string_view> values_;  // What entries_ view when made from an Index.
};

// The indexes of both lists, each dropped whose signature equals one kept, in signature order.
std::vector<Index> DedupAppend(std::vector<Index> idxs, std::vector<Index> others);

}  // namespace ozt::index

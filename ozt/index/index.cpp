/*
 * Builds tables from key texts to lists of value texts, combines them, and takes the texts apart
 * again. Parts are escaped where they enter through AddNew, AddNewEmpty and AddValue; from then on
 * the joins put a plain colon between finished texts, so SplitParts can recover the parts. The
 * joins come in a copying and a moving form with equal results, the moving one reusing the lists
 * of an index that is given up. DedupAppend reduces an index to a signature text and keeps one
 * index per signature.
 */
#include "ozt/index/index.h"

#include <algorithm>

#include "platform/errors/errors.h"

namespace ozt::index {
namespace {

// "a:b", made at its size.
std::string Joined(std::string_view a, std::string_view b) {
  std::string text;
  text.reserve(a.size() + 1 + b.size());
  text.append(a).append(1, ':').append(b);
  return text;
}

// Every value of a combined with every value of b ("x:1"), a in the outer loop; an empty side
// gives the other.
Values Combine(const Values& a, const Values& b) {
  // Without these two returns the product with an empty list would be empty, and the values of the
  // other side would be lost.
  if (b.empty()) return a;
  if (a.empty()) return b;
  Values out;
  out.reserve(a.size() * b.size());
  for (const auto& x : a) {
    for (const auto& y : b) out.emplace_back(Joined(x.Text(), y.Text()));
  }
  return out;
}

// The text from the first colon on, or the whole text without a colon.
std::string_view Remainder(const std::string& text) {
  // Backslashes are not looked at, so the cut may fall on an escaped colon: "A:1990" gives
  // ":1990", but "A\:3:1990" gives ":3:1990".
  size_t colon = text.find(':');
  return colon == std::string::npos ? std::string_view(text) : std::string_view(text).substr(colon);
}

// Two indexes get the same text when their keys agree and their values differ only before the
// first colon. {"n:smith": ["A:1990"]} gives "K:n:smith", a newline and ":1990".
std::string Signature(const Index& idx) {
  std::vector<std::string> entries;
  entries.reserve(idx.size());
  for (const auto& [key, values] : idx) {
    std::vector<std::string_view> rests;
    rests.reserve(values.size());
    for (const auto& v : values) rests.push_back(Remainder(v.Text()));
    // Makes the order of the values irrelevant. Repeated remainders stay in, so their number still
    // counts.
    std::sort(rests.begin(), rests.end());
    std::string entry = "K:" + key.Text() + "\n";
    for (size_t i = 0; i < rests.size(); ++i) {
      if (i > 0) entry += '\n';
      entry += rests[i];
    }
    entries.push_back(std::move(entry));
  }
  // Entry order can differ from the map's key order, because the newline after the key takes part
  // in the comparison.
  std::sort(entries.begin(), entries.end());
  std::string sig;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) sig += '\n';
    sig += entries[i];
  }
  return sig;
}

}  // namespace

std::string EscapePart(std::string_view part) {
  // Most parts hold neither character: they are copied as they are. (A plain loop: the library's
  // search for either of two characters looks each character up in the pair.)
  if (std::none_of(part.begin(), part.end(), [](char c) { return c == '\\' || c == ':'; })) {
    return std::string(part);
  }
  std::string out;
  // Room for one escape, the least that can be needed here; further ones may make the string grow.
  out.reserve(part.size() + 1);
  for (char c : part) {
    if (c == '\\' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// A text without a backslash is cut at its colons directly; any other is read character by
// character. Both ways yield at least one part: "" gives one empty part, and "a:" gives "a" and
// "".
std::vector<std::string> SplitParts(std::string_view text) {
  std::vector<std::string> parts;
  if (text.find('\\') == std::string_view::npos) {
    size_t start = 0;
    while (true) {
      size_t colon = text.find(':', start);
      if (colon == std::string_view::npos) {
        parts.emplace_back(text.substr(start));
        return parts;
      }
      parts.emplace_back(text.substr(start, colon - start));
      start = colon + 1;
    }
  }
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // Has to come before the read at i + 1, which would otherwise run past the end of the view.
      if (i + 1 >= text.size()) {
        throw platform::errors::Errorf("unexpected \\ at end of value {}", text);
      }
      char next = text[i + 1];
      if (next != '\\' && next != ':') {
        throw platform::errors::Errorf("unexpected escape sequence in value {}", text);
      }
      current += next;
      // Steps over the escaped character, so an escaped colon never reaches the separator branch:
      // "a\:b:c" gives "a:b" and "c".
      ++i;
    } else if (c == ':') {
      parts.push_back(std::move(current));
      // A moved-from string holds an unspecified text, so it is emptied before the next part is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  parts.push_back(std::move(current));
  return parts;
}

// Splits the whole text, so a bad escape in a later part throws as well.
std::string Key::FirstPart() const {
  std::vector<std::string> parts = SplitParts(text_);
  if (parts.empty()) {
    throw platform::errors::Error("could not get first part: invalid length for key parts");
  }
  return std::move(parts.front());
}

// The comparison is with the stored, escaped text: an ID holding ':' or '\' must be passed in its
// escaped form to match a key built by AddNew. The size test goes first and keeps the read behind
// the ID in range.
bool Key::IsOfRule(std::string_view rule_id) const {
  return text_.size() > rule_id.size() && text_.compare(0, rule_id.size(), rule_id) == 0 &&
         text_[rule_id.size()] == ':';
}

// A second call with the same key part replaces the list instead of extending it.
void Index::AddNew(std::string_view key_part, std::string_view value_part) {
  entries_[Key(EscapePart(key_part))] = Values{Value(EscapePart(value_part))};
}

void Index::AddNewRaw(Key key, Values values) {
  entries_.insert_or_assign(std::move(key), std::move(values));
}

void Index::AddNewEmpty(std::string_view key_part) {
  entries_[Key(EscapePart(key_part))] = Values{};
}

void Index::Add(const Index& other) {
  for (const auto& [key, values] : other.entries_) entries_[key] = values;
}

void Index::Add(Index&& other) {
  if (entries_.empty()) {
    entries_ = std::move(other.entries_);
    return;
  }
  while (!other.entries_.empty()) {
    auto node = other.entries_.extract(other.entries_.begin());
    // When the key is already present, insert hands the node back in rest, and its list replaces
    // the old one as in the copying form.
    auto [it, inserted, rest] = entries_.insert(std::move(node));
    if (!inserted) it->second = std::move(rest.mapped());
  }
}

void Index::AddValue(const std::vector<std::string>& parts) {
  // Without parts, the code below would append an empty value to every list.
  if (parts.empty() || entries_.empty()) return;
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ':';
    text += EscapePart(parts[i]);
  }
  for (auto& [key, values] : entries_) values.emplace_back(text);
}

// The sides are not interchangeable: an empty other leaves this index as it is, while an empty
// left side gives an empty result, having no key to extend.
Index Index::Join(const Index& other) const& {
  if (other.empty()) return *this;
  Index out;
  for (const auto& [k, kv] : entries_) {
    for (const auto& [m, mv] : other.entries_) {
      // Different pairs can give one text: "a" with "b:c" and "a:b" with "c" both make "a:b:c".
      // The later pair then replaces the list.
      out.entries_[Key(Joined(k.Text(), m.Text()))] = Combine(kv, mv);
    }
  }
  return out;
}

Index Index::Join(const Index& other) && {
  if (other.empty()) return std::move(*this);
  Index out;
  for (auto& [k, kv] : entries_) {
    // Keys of other still to come for this k. Moving kv before this reaches 0 would leave the
    // remaining keys with an emptied list.
    size_t left = other.entries_.size();
    for (const auto& [m, mv] : other.entries_) {
      std::string text = Joined(k.Text(), m.Text());
      // The last key of other without values takes this list as it is.
      Values values = --left == 0 && mv.empty() ? std::move(kv) : Combine(kv, mv);
      out.entries_.insert_or_assign(Key(std::move(text)), std::move(values));
    }
  }
  return out;
}

Index Index::JoinIndex(const Index& other) const& {
  if (other.empty()) return *this;
  Index out;
  for (const auto& [k, kv] : entries_) {
    for (const auto& [m, mv] : other.entries_) {
      out.entries_[Key(Joined(k.Text(), m.Text()))] = kv;
    }
  }
  return out;
}

Index Index::JoinIndex(const Index& other) && {
  if (other.empty()) return std::move(*this);
  Index out;
  for (auto& [k, kv] : entries_) {
    size_t left = other.entries_.size();
    for (const auto& [m, mv] : other.entries_) {
      // The last key of other takes this list as it is.
      Values values = --left == 0 ? std::move(kv) : kv;
      out.entries_.insert_or_assign(Key(Joined(k.Text(), m.Text())), std::move(values));
    }
  }
  return out;
}

Index Index::JoinValues(const Index& other) const& {
  if (other.empty()) return *this;
  // Under the matcher convention every key of other holds the same list; take the first.
  const Values& mv = other.entries_.begin()->second;
  Index out;
  // The keys come over unchanged from a map, so emplace meets no duplicate.
  for (const auto& [k, kv] : entries_) out.entries_.emplace(k, Combine(kv, mv));
  return out;
}

Index Index::JoinValues(const Index& other) && {
  if (other.empty()) return std::move(*this);
  // This reference is read in every round, so other must not be this same index, whose lists the
  // loop overwrites.
  const Values& mv = other.entries_.begin()->second;
  for (auto& [k, kv] : entries_) kv = Combine(kv, mv);
  return std::move(*this);
}

std::map<std::string, std::vector<std::string>> Index::AsStrings() const {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, values] : entries_) {
    auto& list = out[key.Text()];
    list.reserve(values.size());
    for (const auto& v : values) list.push_back(v.Text());
  }
  return out;
}

const Values* Index::Find(const Key& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// The map's std::less<> and Key's comparisons with views allow a look-up without building a Key.
// The text must be in stored, escaped form.
const Values* Index::Find(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// The first pass counts the values, the second fills values_ and cuts it into runs. Growth during
// the second pass would move the array and leave the spans of earlier entries dangling.
IndexView::IndexView(const Index& idx) {
  entries_.reserve(idx.size());
  size_t values = 0;
  for (const auto& [key, list] : idx) values += list.size();
  values_.reserve(values);  // Sized once: the entries view it.
  for (const auto& [key, list] : idx) {
    // Start of this key's run: after a first list of two values, a second list of three covers
    // positions 2 to 4.
    const size_t begin = values_.size();
    for (const Value& value : list) values_.push_back(value.Text());
    entries_.push_back(
        {key.Text(), std::span<const std::string_view>(values_.data() + begin, list.size())});
  }
}

// Sorting puts equal signatures side by side, so comparing neighbours is enough. std::sort is not
// stable: which of several equal indexes stays, and so which values it carries before the first
// colon, is not fixed.
std::vector<Index> DedupAppend(std::vector<Index> idxs, std::vector<Index> others) {
  std::vector<std::pair<std::string, Index>> all;
  all.reserve(idxs.size() + others.size());
  for (auto& idx : idxs) {
    std::string sig = Signature(idx);
    all.emplace_back(std::move(sig), std::move(idx));
  }
  for (auto& idx : others) {
    std::string sig = Signature(idx);
    all.emplace_back(std::move(sig), std::move(idx));
  }
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Index> out;
  for (size_t i = 0; i < all.size(); ++i) {
    // The previous signature can still be read here, because only the index of a pair is moved
    // out.
    if (i > 0 && all[i].first == all[i - 1].first) continue;
    out.push_back(std::move(all[i].second));
  }
  return out;
}

}  // namespace ozt::index

/*
 * Collects variations under unique keys. Add decides whether a text is new and stores it with its
 * encodings; the two slice methods then read the entries in the order they were added.
 */
#include "ozt/variation/set.h"

#include <unordered_set>
#include <utility>

namespace ozt::variation {

Set::Set(std::vector<phonetic::Algorithm> phonetic_algorithms)
    : phonetic_algorithms_(std::move(phonetic_algorithms)) {}

int Set::Add(std::string_view variation) {
  VariationEntry entry{std::string(variation), {}};
  std::string key;
  if (phonetic_algorithms_.empty()) {
    key = entry.raw;
    if (keys_.count(key) > 0) return 0;
    entry.encodings.push_back(entry.raw);
  } else {
    // The key is checked before the other functions run, so a repeated code costs a single
    // encoding. Later codes play no part in the decision.
    key = phonetic_algorithms_.front()(variation);
    if (keys_.count(key) > 0) return 0;
    entry.encodings.reserve(phonetic_algorithms_.size());
    entry.encodings.push_back(key);
    for (size_t i = 1; i < phonetic_algorithms_.size(); ++i) {
      entry.encodings.push_back(phonetic_algorithms_[i](variation));
    }
  }
  // The size is the index the entry is about to get, so this must come before the push_back.
  keys_.emplace(std::move(key), entries_.size());
  entries_.push_back(std::move(entry));
  return 1;
}

std::vector<std::string> Set::ToSliceRaw() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.raw);
  return out;
}

std::vector<std::string> Set::ToSliceEncoded() const {
  std::vector<std::string> out;
  // The views point into entries_, which does not change during this call. Entries with different
  // keys can still share a later code.
  std::unordered_set<std::string_view> seen;
  for (const auto& entry : entries_) {
    for (const auto& encoding : entry.encodings) {
      if (seen.insert(encoding).second) out.push_back(encoding);
    }
  }
  return out;
}

Set NewSet(std::vector<phonetic::Algorithm> phonetic_algorithms) {
  return Set(std::move(phonetic_algorithms));
}

}  // namespace ozt::variation

// The variations collected for one token. With phonetic functions, an entry is keyed by the first
// function's code, so a variation that would only repeat an index key is dropped and the first
// text with that code stays the entry's raw text; without them, an entry is keyed by its text.
// A set lives for one generation and is used by one thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozt/phonetic/phonetic.h"

namespace ozt::variation {

class Set {
 public:
  explicit Set(std::vector<phonetic::Algorithm> phonetic_algorithms);

  // 1 when the variation became a new entry, 0 when the set already held its key.
  int Add(std::string_view variation);

  // The entries' raw texts in the order they were added.
  std::vector<std::string> ToSliceRaw() const;
  // The entries' encodings (the raw text where there is no phonetic function), each distinct
  // string once.
  std::vector<std::string> ToSliceEncoded() const;

 private:
  struct VariationEntry {
    std::string raw;
    std::vector<std::string> encodings;
  };

  std::vector<phonetic::Algorithm> phonetic_algorithms_;  // in configured order
  std::vector<VariationEntry> entries_;                   // in the order added
  std::unordered_map<std::string, size_t> keys_;          // key -> index into entries_
};

Set NewSet(std::vector<phonetic::Algorithm> phonetic_algorithms);

}  // namespace ozt::variation

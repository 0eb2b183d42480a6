// The row types of the variation strategies and the built-in tables. The tables are built once
// and only read; the order of their rows is the order in which strategies try them, and like the
// strategies' rules it decides the stored index keys. A row's weight is a relative frequency that
// travels with the row; generation does not read it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ozt::variation {

// Where in a token a character stands: index 0 is the start, the last index the end, any other
// the middle; kAny matches every place.
enum class Position { kStart, kMid, kEnd, kAny };

struct WeightedRune {
  char32_t rune;
  int weight;
  Position position;
};

struct WeightedSubstitution {
  char32_t from;
  char32_t to;
  int weight;
  Position position;
};

struct WeightedTranspose {
  std::string pattern;
  std::string reverse;  // the pattern reversed
  int weight;
  Position position;
};

// Singular -> plural.
using IrregularPlurals = std::map<std::string, std::string>;
// Character -> its neighbours, in the order they are tried.
using KeyboardAdjacency = std::map<char32_t, std::vector<char32_t>>;

std::shared_ptr<const IrregularPlurals> DefaultIrregularPlurals();
// Each lower-case letter with the letters directly left and right of it in its QWERTY row.
std::shared_ptr<const KeyboardAdjacency> DefaultKeyboardAdjacencyBasic();
std::shared_ptr<const std::vector<WeightedTranspose>> DefaultCommonTransposeBigrams();
std::shared_ptr<const std::vector<WeightedSubstitution>> DefaultConsonantSubstitutions();
std::shared_ptr<const std::vector<WeightedRune>> DefaultFrequentlyDroppedConsonants();
std::shared_ptr<const std::vector<WeightedRune>> DefaultCommonEndingConsonants();

}  // namespace ozt::variation

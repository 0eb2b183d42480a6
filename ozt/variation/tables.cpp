/*
 * Supplies the default rows for plurals, typos, swaps, substitutions, deletions and endings. Each
 * accessor builds its table on the first call in a function-local static, which C++ initializes
 * once even when threads race. It returns another shared_ptr to that const object, so callers
 * share data they cannot modify.
 */
#include "ozt/variation/tables.h"

namespace ozt::variation {
namespace {

// The tables carry no measured frequencies; every row weighs the same.
constexpr int kWeight = 1;

WeightedTranspose Transpose(std::string pattern, Position position) {
  // The reversed copy must be made before pattern is moved from. Bytes are reversed, so pairs must
  // be ASCII: "er" gives "re".
  std::string reverse(pattern.rbegin(), pattern.rend());
  return {std::move(pattern), std::move(reverse), kWeight, position};
}

}  // namespace

// Each singular may occur once: the map keeps only one of two rows with the same key, without any
// error.
std::shared_ptr<const IrregularPlurals> DefaultIrregularPlurals() {
  static const auto kTable = std::make_shared<const IrregularPlurals>(IrregularPlurals{
      {"child", "children"}, {"person", "people"}, {"man", "men"},       {"woman", "women"},
      {"tooth", "teeth"},    {"foot", "feet"},     {"mouse", "mice"},    {"goose", "geese"},
      {"ox", "oxen"},        {"die", "dice"},      {"life", "lives"},    {"wife", "wives"},
      {"knife", "knives"},   {"leaf", "leaves"},   {"shelf", "shelves"}, {"half", "halves"},
      {"loaf", "loaves"},    {"calf", "calves"},   {"elf", "elves"},     {"wolf", "wolves"},
      {"thief", "thieves"},
  });
  return kTable;
}

// Left comes before right, which shows under a limit: with limit 1, "bad" yields only "vad",
// because v precedes n. Capitals have no row.
std::shared_ptr<const KeyboardAdjacency> DefaultKeyboardAdjacencyBasic() {
  static const auto kTable = std::make_shared<const KeyboardAdjacency>(KeyboardAdjacency{
      {U'a', {U's'}},       {U'b', {U'v', U'n'}}, {U'c', {U'x', U'v'}}, {U'd', {U's', U'f'}},
      {U'e', {U'w', U'r'}}, {U'f', {U'd', U'g'}}, {U'g', {U'f', U'h'}}, {U'h', {U'g', U'j'}},
      {U'i', {U'u', U'o'}}, {U'j', {U'h', U'k'}}, {U'k', {U'j', U'l'}}, {U'l', {U'k'}},
      {U'm', {U'n'}},       {U'n', {U'b', U'm'}}, {U'o', {U'i', U'p'}}, {U'p', {U'o'}},
      {U'q', {U'w'}},       {U'r', {U'e', U't'}}, {U's', {U'a', U'd'}}, {U't', {U'r', U'y'}},
      {U'u', {U'y', U'i'}}, {U'v', {U'c', U'b'}}, {U'w', {U'q', U'e'}}, {U'x', {U'z', U'c'}},
      {U'y', {U't', U'u'}}, {U'z', {U'x'}},
  });
  return kTable;
}

// Row order shows in the output: "maier" gives "maire" from er at the end, then "miaer" from ai,
// then "maeir" from ei reversed.
std::shared_ptr<const std::vector<WeightedTranspose>> DefaultCommonTransposeBigrams() {
  static const auto kTable =
      std::make_shared<const std::vector<WeightedTranspose>>(std::vector<WeightedTranspose>{
          Transpose("er", Position::kEnd),
          Transpose("ar", Position::kMid),
          Transpose("er", Position::kMid),
          Transpose("ou", Position::kEnd),
          Transpose("or", Position::kMid),
          Transpose("an", Position::kMid),
          Transpose("it", Position::kMid),
          Transpose("an", Position::kEnd),
          Transpose("ai", Position::kMid),
          Transpose("ou", Position::kMid),
          Transpose("ir", Position::kMid),
          Transpose("el", Position::kEnd),
          Transpose("ei", Position::kMid),
      });
  return kTable;
}

// A row works in one direction, so d and t need two. No row covers a final c: "abc" stays
// unchanged, while a lone "c" counts as the start and gives "s" and "k".
std::shared_ptr<const std::vector<WeightedSubstitution>> DefaultConsonantSubstitutions() {
  static const auto kTable =
      std::make_shared<const std::vector<WeightedSubstitution>>(std::vector<WeightedSubstitution>{
          {U'd', U't', kWeight, Position::kAny},
          {U't', U'd', kWeight, Position::kAny},
          {U'f', U'v', kWeight, Position::kAny},
          {U'v', U'f', kWeight, Position::kAny},
          {U'c', U's', kWeight, Position::kStart},
          {U'c', U'k', kWeight, Position::kStart},
          {U'c', U's', kWeight, Position::kMid},
      });
  return kTable;
}

// Vowels are listed too. "hannah" loses each a, then an n (both removals spell "hanah", kept
// once), and its outer h only at the later kAny row.
std::shared_ptr<const std::vector<WeightedRune>> DefaultFrequentlyDroppedConsonants() {
  static const auto kTable =
      std::make_shared<const std::vector<WeightedRune>>(std::vector<WeightedRune>{
          {U'a', kWeight, Position::kMid},
          {U'e', kWeight, Position::kMid},
          {U'i', kWeight, Position::kMid},
          {U'o', kWeight, Position::kMid},
          {U'c', kWeight, Position::kMid},
          {U'l', kWeight, Position::kMid},
          {U'n', kWeight, Position::kMid},
          {U'g', kWeight, Position::kMid},
          {U'r', kWeight, Position::kMid},
          {U'h', kWeight, Position::kMid},
          {U'u', kWeight, Position::kMid},
          {U'd', kWeight, Position::kMid},
          {U'm', kWeight, Position::kMid},
          {U'a', kWeight, Position::kStart},
          {U's', kWeight, Position::kAny},
          {U'h', kWeight, Position::kAny},
      });
  return kTable;
}

std::shared_ptr<const std::vector<WeightedRune>> DefaultCommonEndingConsonants() {
  static const auto kTable = [] {
    std::vector<WeightedRune> rows;
    // The view leaves out the literal's terminating null, which a loop over the array itself would
    // add as a twentieth row.
    for (char32_t r : std::u32string_view(U"sengyiodlrthkwcpmbz")) {
      rows.push_back({r, kWeight, Position::kEnd});
    }
    return std::make_shared<const std::vector<WeightedRune>>(std::move(rows));
  }();
  return kTable;
}

}  // namespace ozt::variation

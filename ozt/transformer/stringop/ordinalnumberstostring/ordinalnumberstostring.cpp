/*
 * Finds ordinals written in digits and spells them out. Replace scans the text with one shared
 * pattern, SmallNumber turns the digits of a match into a value or rejects them with 0, and Words
 * puts the words together from two tables. The tables and the pattern are built on first use and
 * not freed, so references to them stay valid until the program ends.
 */
#include "ozt/transformer/stringop/ordinalnumberstostring/ordinalnumberstostring.h"

#include <re2/re2.h>

#include <map>
#include <vector>

namespace ozt::transformer::stringop::ordinalnumberstostring {
namespace {

// Holds the ordinals that are a single word. A number that is not here, such as 21, is put
// together in Words.
const std::map<int, std::string_view>& OrdinalMap() {
  static const auto* const kTable = new std::map<int, std::string_view>{
      {1, "first"},        {2, "second"},      {3, "third"},       {4, "fourth"},
      {5, "fifth"},        {6, "sixth"},       {7, "seventh"},     {8, "eighth"},
      {9, "ninth"},        {10, "tenth"},      {11, "eleventh"},   {12, "twelfth"},
      {13, "thirteenth"},  {14, "fourteenth"}, {15, "fifteenth"},  {16, "sixteenth"},
      {17, "seventeenth"}, {18, "eighteenth"}, {19, "nineteenth"}, {20, "twentieth"},
      {30, "thirtieth"},   {40, "fortieth"},   {50, "fiftieth"},   {60, "sixtieth"},
      {70, "seventieth"},  {80, "eightieth"},  {90, "ninetieth"},
  };
  return *kTable;
}

// Cardinals for the words that come before the last one: the hundreds digit and the tens.
const std::map<int, std::string_view>& NumWords() {
  static const auto* const kTable = new std::map<int, std::string_view>{
      {1, "one"},    {2, "two"},    {3, "three"},  {4, "four"},     {5, "five"},    {6, "six"},
      {7, "seven"},  {8, "eight"},  {9, "nine"},   {10, "ten"},     {20, "twenty"}, {30, "thirty"},
      {40, "forty"}, {50, "fifty"}, {60, "sixty"}, {70, "seventy"}, {80, "eighty"}, {90, "ninety"},
  };
  return *kTable;
}

// The closing \b keeps "1 street" from matching as "1 st". There is no boundary before the digits,
// so "A1st" matches from the 1. Matching is case-sensitive: "1ST" stays.
const RE2& Pattern() {
  static const auto* const kPattern = new RE2(R"(([0-9]+)\s*(st|nd|rd|th)\b)");
  return *kPattern;
}

std::string Join(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The number of a run of digits when it lies from 1 to 999, else 0.
int SmallNumber(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // With leading zeros gone, more than three digits means at least 1000. Returning before the loop
  // also keeps n from overflowing on a long run of digits.
  if (digits.size() > 3) return 0;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// Requires n from 1 to 999, since cardinals.at throws for a hundreds count it does not hold. With
// "-", 121 gives "one" and "hundred", then 21 gives "twenty" and "first":
// "one-hundred-twenty-first".
std::string Words(int n, std::string_view separator) {
  const auto& ordinals = OrdinalMap();
  const auto& cardinals = NumWords();
  if (auto it = ordinals.find(n); it != ordinals.end()) return std::string(it->second);
  std::vector<std::string_view> parts;
  if (n >= 100) {
    parts.push_back(cardinals.at(n / 100));
    parts.push_back("hundred");
    // The ending is added after joining so that no separator comes before it: 300 gives
    // "three-hundredth".
    if (n % 100 == 0) return Join(parts, separator) + "th";
    n %= 100;
  }
  // Looks again now that the hundreds are gone: 112 leaves 12, which is "twelfth" and not a tens
  // word plus a unit.
  if (auto it = ordinals.find(n); it != ordinals.end()) {
    parts.push_back(it->second);
  } else {
    if (n >= 10) parts.push_back(cardinals.at(n / 10 * 10));
    if (n % 10 != 0) parts.push_back(ordinals.at(n % 10));
  }
  return Join(parts, separator);
}

std::string Replace(std::string_view s, std::string_view separator) {
  std::string out;
  // End of the input already written to out. A rejected match leaves it alone, so its text goes
  // out with the next piece: in "1000th 2nd" the second match first appends "1000th " and then
  // "second".
  size_t copied = 0;
  size_t pos = 0;
  re2::StringPiece groups[2];
  const re2::StringPiece text(s.data(), s.size());
  while (pos <= s.size() && Pattern().Match(text, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    const size_t start = static_cast<size_t>(groups[0].data() - text.data());
    const size_t end = start + groups[0].size();
    const int n = SmallNumber(std::string_view(groups[1].data(), groups[1].size()));
    if (n != 0) {
      out.append(s.substr(copied, start - copied));
      out += Words(n, separator);
      copied = end;
    }
    pos = end;  // a match holds at least a digit and a suffix, so this moves on
  }
  out.append(s.substr(copied));
  return out;
}

std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes) {
  std::string separator = attributes.StringWithDefault("resultSeparator", "-");
  return [separator](std::string_view s) { return Replace(s, separator); };
}

}  // namespace ozt::transformer::stringop::ordinalnumberstostring

// The character-level strategies. They work on the token's code points (invalid UTF-8 bytes as
// U+FFFD) and add UTF-8 copies.
#include <algorithm>
#include <string>

#include "ozt/variation/variation.h"
#include "platform/utf8/utf8.h"

namespace ozt::variation {
namespace {

// A limit of zero or below means no limit.
bool LimitReached(int64_t limit, int64_t count) { return limit > 0 && count >= limit; }

// The start is tested first, so the single character of a one-character token counts as the start
// and not as the end.
Position PositionOf(size_t index, size_t length) {
  if (index == 0) return Position::kStart;
  if (index == length - 1) return Position::kEnd;
  return Position::kMid;
}

bool Matches(Position row, size_t index, size_t length) {
  return row == Position::kAny || row == PositionOf(index, length);
}

// Adds every copy of runes with the pattern's characters reversed where the pattern occurs and
// its last character stands at the row's position; returns the number of accepted additions.
int TransposePattern(const std::u32string& runes, std::string_view pattern_text, Position position,
                     Set& set) {
  const std::u32string pattern = platform::utf8::DecodeRunes(pattern_text);
  // A pattern of one character would be unchanged by reversal.
  if (pattern.size() < 2 || pattern.size() > runes.size()) return 0;
  int added = 0;
  for (size_t start = 0; start + pattern.size() <= runes.size(); ++start) {
    if (runes.compare(start, pattern.size(), pattern) != 0) continue;
    // In "smith" the pattern "th" starts at 3 and its last character has index 4, the end; the
    // last character of "sm" has index 1, which is the middle.
    if (!Matches(position, start + pattern.size() - 1, runes.size())) continue;
    // A fresh copy for each occurrence, so one variation carries exactly one transposition.
    std::u32string copy = runes;
    std::reverse(copy.begin() + static_cast<std::ptrdiff_t>(start),
                 copy.begin() + static_cast<std::ptrdiff_t>(start + pattern.size()));
    // Add gives 0 for a key the set already holds, so repeats do not use up the limit.
    added += set.Add(platform::utf8::EncodeRunes(copy));
  }
  return added;
}

}  // namespace

// Tries each row's pattern and then its reverse, in row order. The limit is checked after a whole
// pattern, so several occurrences can go past it: with limit 1, the pattern "an" at any position
// turns "anan" into both "naan" and "anna" if their keys are new.
Strategy NewBigramTranspositionStrategy(
    int64_t limit, std::shared_ptr<const std::vector<WeightedTranspose>> rows) {
  return [limit, rows = std::move(rows)](std::string_view token, Set& set) {
    const std::u32string runes = platform::utf8::DecodeRunes(token);
    int64_t count = 0;
    for (const auto& row : *rows) {
      count += TransposePattern(runes, row.pattern, row.position, set);
      if (LimitReached(limit, count)) return;
      count += TransposePattern(runes, row.reverse, row.position, set);
      if (LimitReached(limit, count)) return;
    }
  };
}

// Replaces one occurrence at a time: a row from c to k at any position turns "cecil" into "kecil"
// and "cekil", not into "kekil".
Strategy NewConsonantSubstitutionStrategy(
    int64_t limit, std::shared_ptr<const std::vector<WeightedSubstitution>> rows) {
  return [limit, rows = std::move(rows)](std::string_view token, Set& set) {
    const std::u32string runes = platform::utf8::DecodeRunes(token);
    int64_t count = 0;
    for (const auto& row : *rows) {
      for (size_t i = 0; i < runes.size(); ++i) {
        if (runes[i] != row.from || !Matches(row.position, i, runes.size())) continue;
        std::u32string copy = runes;
        copy[i] = row.to;
        count += set.Add(platform::utf8::EncodeRunes(copy));
      }
      // Checked once the row is done, so all of a row's matches are tried even when the first one
      // reaches the limit.
      if (LimitReached(limit, count)) return;
    }
  };
}

// Drops one matching character per variation. Deleting either n of "anna" gives "ana"; the second
// attempt is refused by the set and adds nothing to the count.
Strategy NewConsonantDeletionStrategy(int64_t limit,
                                      std::shared_ptr<const std::vector<WeightedRune>> rows) {
  return [limit, rows = std::move(rows)](std::string_view token, Set& set) {
    const std::u32string runes = platform::utf8::DecodeRunes(token);
    if (runes.size() < 2) return;  // dropping the only character would leave nothing
    int64_t count = 0;
    for (const auto& row : *rows) {
      for (size_t i = 0; i < runes.size(); ++i) {
        if (runes[i] != row.rune || !Matches(row.position, i, runes.size())) continue;
        std::u32string copy = runes;
        copy.erase(i, 1);
        count += set.Add(platform::utf8::EncodeRunes(copy));
      }
      if (LimitReached(limit, count)) return;
    }
  };
}

// Appends each row's character to the token, then shortens the token once if some row names its
// last character. With rows e and s and no limit, "marie" gives "mariee", "maries" and finally
// "mari".
Strategy NewEndingStrategy(int64_t limit, std::shared_ptr<const std::vector<WeightedRune>> rows) {
  return [limit, rows = std::move(rows)](std::string_view token, Set& set) {
    const std::u32string runes = platform::utf8::DecodeRunes(token);
    // Tokens of one or two characters get no ending variations at all.
    if (runes.size() < 3) return;
    int64_t count = 0;
    bool ends_in_row_character = false;
    for (const auto& row : *rows) {
      std::string appended(token);
      platform::utf8::AppendRune(appended, row.rune);
      count += set.Add(appended);
      if (LimitReached(limit, count)) return;
      if (runes.back() == row.rune) ends_in_row_character = true;
    }
    // Reached only when the limit never was; this addition does not count against it.
    if (ends_in_row_character)
      set.Add(platform::utf8::EncodeRunes(runes.substr(0, runes.size() - 1)));
  };
}

// Goes through the token from left to right and tries the neighbours of each character in table
// order, so a small limit is used up by the first characters. With limit 2 and the neighbours a, d
// and w for s, "sam" gives "aam" and "dam" and stops, provided both are new.
Strategy NewKeyboardTypoStrategy(int64_t limit,
                                 std::shared_ptr<const KeyboardAdjacency> adjacency) {
  return [limit, adjacency = std::move(adjacency)](std::string_view token, Set& set) {
    const std::u32string runes = platform::utf8::DecodeRunes(token);
    int64_t count = 0;
    for (size_t i = 0; i < runes.size(); ++i) {
      const auto neighbours = adjacency->find(runes[i]);
      // A character without a table entry is passed over, and the rest of the token is still
      // tried.
      if (neighbours == adjacency->end()) continue;
      for (char32_t neighbour : neighbours->second) {
        std::u32string copy = runes;
        copy[i] = neighbour;
        count += set.Add(platform::utf8::EncodeRunes(copy));
        // Checked after each single addition, so a positive limit is never exceeded here.
        if (LimitReached(limit, count)) return;
      }
    }
  };
}

}  // namespace ozt::variation

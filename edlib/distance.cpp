// The edit distances. Lengths fit in int64_t; table cells hold distances bounded by p + q.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "edlib/edlib.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

using platform::utf8::DecodeRunes;

namespace edlib {
namespace {

int64_t Len(const std::u32string& s) { return static_cast<int64_t>(s.size()); }

// The short cuts shared by the four edit distances: one string empty, or both equal. Returns -1
// when neither applies.
int64_t ShortCut(const std::u32string& a, const std::u32string& b) {
  if (a.empty()) return Len(b);
  if (b.empty()) return Len(a);
  if (a == b) return 0;
  return -1;
}

int64_t Lcs(const std::u32string& a, const std::u32string& b) {
  if (a.empty() || b.empty()) return 0;
  if (a == b) return Len(a);
  // Two rows of the (p + 1) x (q + 1) table give the same length as the full table.
  std::vector<int64_t> prev(b.size() + 1, 0);
  std::vector<int64_t> cur(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = 0;
    for (size_t j = 1; j <= b.size(); ++j) {
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

int64_t LevenshteinDistance(std::string_view str1, std::string_view str2) {
  const std::u32string a = DecodeRunes(str1);
  const std::u32string b = DecodeRunes(str2);
  if (int64_t d = ShortCut(a, b); d >= 0) return d;
  // row[i] is the distance between the first i characters of a and the part of b seen so far.
  std::vector<int64_t> row(a.size() + 1);
  for (size_t i = 0; i <= a.size(); ++i) row[i] = static_cast<int64_t>(i);
  for (size_t j = 1; j <= b.size(); ++j) {
    int64_t diagonal = row[0];
    row[0] = static_cast<int64_t>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
      const int64_t above = row[i];
      const int64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[i] = std::min({row[i - 1] + 1, above + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[a.size()];
}

int64_t OSADamerauLevenshteinDistance(std::string_view str1, std::string_view str2) {
  std::u32string a = DecodeRunes(str1);
  std::u32string b = DecodeRunes(str2);
  if (int64_t d = ShortCut(a, b); d >= 0) return d;
  // Rows run over the shorter string; three of them hold rows i - 2, i - 1 and i.
  if (a.size() < b.size()) std::swap(a, b);
  const size_t q = b.size();
  std::vector<int64_t> prev2(q + 1), prev(q + 1), cur(q + 1);
  for (size_t j = 0; j <= q; ++j) prev[j] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = static_cast<int64_t>(i);
    for (size_t j = 1; j <= q; ++j) {
      const int64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
      }
    }
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[q];
}

namespace {

// Strings up to this many characters each take the whole table on the stack.
constexpr size_t kShortRunes = 32;

struct ShortRunes {
  std::array<char32_t, kShortRunes> runes;
  size_t size = 0;
};

// Decodes s; false when it holds more than kShortRunes characters.
bool DecodeShort(std::string_view s, ShortRunes& out) {
  out.size = 0;
  while (!s.empty()) {
    if (out.size == kShortRunes) return false;
    int width = 0;
    out.runes[out.size++] = platform::utf8::DecodeRune(s, &width);
    s.remove_prefix(static_cast<size_t>(width));
  }
  return true;
}

// The Lowrance-Wagner table H of (p + 2) x (q + 2) cells for two short strings, as in
// DamerauLevenshteinDistance below: row 0 and column 0 hold the bound, H(i + 1, j + 1) is the
// distance of the first i characters of a and the first j of b. The tokens the comparers ask
// about are short, and this form allocates nothing.
int64_t ShortDamerauLevenshtein(const ShortRunes& a, const ShortRunes& b) {
  const size_t p = a.size;
  const size_t q = b.size;
  if (p == 0) return static_cast<int64_t>(q);
  if (q == 0) return static_cast<int64_t>(p);
  if (std::equal(a.runes.begin(), a.runes.begin() + static_cast<std::ptrdiff_t>(p), b.runes.begin(),
                 b.runes.begin() + static_cast<std::ptrdiff_t>(q))) {
    return 0;
  }
  constexpr size_t kWidth = kShortRunes + 2;
  std::array<int32_t, kWidth * kWidth> h;
  auto at = [&h](size_t i, size_t j) -> int32_t& { return h[i * kWidth + j]; };
  const auto bound = static_cast<int32_t>(p + q);
  for (size_t j = 0; j <= q + 1; ++j) at(0, j) = bound;
  for (size_t i = 0; i <= p; ++i) {
    at(i + 1, 0) = bound;
    at(i + 1, 1) = static_cast<int32_t>(i);
  }
  for (size_t j = 0; j <= q; ++j) at(1, j + 1) = static_cast<int32_t>(j);
  // The last row (1-based) of a holding each character seen so far; at most p characters.
  std::array<char32_t, kShortRunes> seen_chars;
  std::array<size_t, kShortRunes> seen_rows;
  size_t seen = 0;
  auto last_row = [&](char32_t c) -> size_t {
    for (size_t k = 0; k < seen; ++k) {
      if (seen_chars[k] == c) return seen_rows[k];
    }
    return 0;
  };
  for (size_t i = 1; i <= p; ++i) {
    size_t last_col = 0;
    for (size_t j = 1; j <= q; ++j) {
      const size_t i1 = last_row(b.runes[j - 1]);
      const size_t j1 = last_col;
      int32_t cost = 1;
      if (a.runes[i - 1] == b.runes[j - 1]) {
        cost = 0;
        last_col = j;
      }
      const int32_t transposition =
          at(i1, j1) + static_cast<int32_t>(i - i1 - 1) + 1 + static_cast<int32_t>(j - j1 - 1);
      at(i + 1, j + 1) =
          std::min({at(i, j) + cost, at(i + 1, j) + 1, at(i, j + 1) + 1, transposition});
    }
    const char32_t c = a.runes[i - 1];
    size_t k = 0;
    while (k < seen && seen_chars[k] != c) ++k;
    if (k == seen) seen_chars[seen++] = c;
    seen_rows[k] = i;
  }
  return at(p + 1, q + 1);
}

}  // namespace

int64_t DamerauLevenshteinDistance(std::string_view str1, std::string_view str2) {
  if (ShortRunes a, b; DecodeShort(str1, a) && DecodeShort(str2, b)) {
    return ShortDamerauLevenshtein(a, b);
  }
  std::u32string a = DecodeRunes(str1);
  std::u32string b = DecodeRunes(str2);
  if (int64_t d = ShortCut(a, b); d >= 0) return d;
  // The distance is symmetric: rows run over the longer string, so every kept row is short.
  if (a.size() < b.size()) std::swap(a, b);
  const size_t p = a.size();
  const size_t q = b.size();
  const size_t width = q + 2;
  const int64_t bound = Len(a) + Len(b);

  // Lowrance-Wagner over the table H of (p + 2) x (q + 2) cells: row 0 and column 0 hold the
  // bound, H(i + 1, j + 1) is the distance of the first i characters of a and the first j of b.
  // Row i + 1 needs row i and, for the transposition, row r of the character c = b[j - 1], where
  // r is the last row (1-based) of a seen so far that holds c (row 0 when there is none). Only
  // characters found in both strings can have such a row, and each needs just its latest one, so
  // one kept row per common character gives the same result as the whole table in
  // O(min(p, q) * min(p, q)) memory instead of O(p * q).
  std::u32string alphabet_a = a;
  std::u32string alphabet_b = b;
  for (std::u32string* s : {&alphabet_a, &alphabet_b}) {
    std::sort(s->begin(), s->end());
    s->erase(std::unique(s->begin(), s->end()), s->end());
  }
  std::u32string common;
  std::set_intersection(alphabet_a.begin(), alphabet_a.end(), alphabet_b.begin(), alphabet_b.end(),
                        std::back_inserter(common));
  constexpr size_t kNone = static_cast<size_t>(-1);
  auto slot = [&](char32_t c) {
    const auto it = std::lower_bound(common.begin(), common.end(), c);
    return it != common.end() && *it == c ? static_cast<size_t>(it - common.begin()) : kNone;
  };
  std::vector<size_t> slots_b(q);
  for (size_t j = 0; j < q; ++j) slots_b[j] = slot(b[j]);
  std::vector<size_t> last_row(common.size(), 0);
  std::vector<int64_t> kept(common.size() * width);

  std::vector<int64_t> prev(width);  // row i
  std::vector<int64_t> cur(width);   // row i + 1
  prev[0] = bound;
  for (size_t j = 0; j <= q; ++j) prev[j + 1] = static_cast<int64_t>(j);
  for (size_t i = 1; i <= p; ++i) {
    cur[0] = bound;
    cur[1] = static_cast<int64_t>(i);
    size_t last_col = 0;
    for (size_t j = 1; j <= q; ++j) {
      const size_t s = slots_b[j - 1];
      const size_t i1 = s == kNone ? 0 : last_row[s];
      const size_t j1 = last_col;
      int64_t cost = 1;
      if (a[i - 1] == b[j - 1]) {
        cost = 0;
        last_col = j;
      }
      const int64_t corner = i1 == 0 ? bound : kept[s * width + j1];
      const int64_t transposition =
          corner + static_cast<int64_t>(i - i1 - 1) + 1 + static_cast<int64_t>(j - j1 - 1);
      cur[j + 1] = std::min({prev[j] + cost, cur[j] + 1, prev[j + 1] + 1, transposition});
    }
    if (const size_t s = slot(a[i - 1]); s != kNone) {
      last_row[s] = i;
      std::copy(prev.begin(), prev.end(), kept.begin() + static_cast<std::ptrdiff_t>(s * width));
    }
    std::swap(prev, cur);
  }
  return prev[q + 1];
}

int64_t LCS(std::string_view str1, std::string_view str2) {
  return Lcs(DecodeRunes(str1), DecodeRunes(str2));
}

int64_t LCSEditDistance(std::string_view str1, std::string_view str2) {
  const std::u32string a = DecodeRunes(str1);
  const std::u32string b = DecodeRunes(str2);
  if (int64_t d = ShortCut(a, b); d >= 0) return d;
  return Len(a) + Len(b) - 2 * Lcs(a, b);
}

int64_t HammingDistance(std::string_view str1, std::string_view str2) {
  const std::u32string a = DecodeRunes(str1);
  const std::u32string b = DecodeRunes(str2);
  if (a.size() != b.size()) {
    throw platform::errors::Error("Undefined for strings of unequal length");
  }
  int64_t d = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) ++d;
  }
  return d;
}

}  // namespace edlib

// The shingle-based measures. Shingles are counted as runs of code points and re-encoded as UTF-8
// only where a caller receives them.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "edlib/edlib.h"
#include "platform/utf8/utf8.h"

using platform::utf8::DecodeRunes;
using platform::utf8::EncodeRunes;

namespace edlib {
namespace {

// Distinct shingles in ascending order with their counts. The views point into the decoded text,
// which must outlive them.
using Counts = std::vector<std::pair<std::u32string_view, int64_t>>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sorts a view of each k-wide window, then collapses runs of equal views into counts. With k = 2,
// "abab" gives windows ab, ba, ab and so {ab: 2, ba: 1}.
Counts CountShingles(const std::u32string& s, int k) {
  Counts counts;
  // Testing k < 1 first keeps a negative k from becoming a huge size_t, and the length test keeps
  // the subtraction in reserve below from wrapping.
  if (k < 1 || s.size() < static_cast<size_t>(k)) return counts;
  const size_t width = static_cast<size_t>(k);
  const std::u32string_view text(s);
  std::vector<std::u32string_view> all;
  all.reserve(s.size() - width + 1);
  for (size_t i = 0; i + width <= s.size(); ++i) all.push_back(text.substr(i, width));
  std::sort(all.begin(), all.end());
  for (const auto& shingle : all) {
    // Sorting has put equal shingles side by side, so comparing with the last entry is enough.
    if (!counts.empty() && counts.back().first == shingle) {
      ++counts.back().second;
    } else {
      counts.emplace_back(shingle, 1);
    }
  }
  return counts;
}

// |A ∩ B| over the distinct shingles.
int64_t Common(const Counts& a, const Counts& b) {
  int64_t common = 0;
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    // Advancing the side with the smaller shingle is correct only because both lists are ascending
    // and free of duplicates.
    if (a[i].first < b[j].first) {
      ++i;
    } else if (b[j].first < a[i].first) {
      ++j;
    } else {
      ++common;
      ++i;
      ++j;
    }
  }
  return common;
}

}  // namespace

// Compares sets of shingles and ignores their counts. At length 2, "abab" has {ab, ba} and "ab"
// has {ab}, giving 1 / sqrt(2 * 1), about 0.71.
float CosineSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() || str2.empty()) return 0;
  const std::u32string runes1 = DecodeRunes(str1);
  const std::u32string runes2 = DecodeRunes(str2);
  const Counts a = CountShingles(runes1, split_length);
  const Counts b = CountShingles(runes2, split_length);
  const int64_t product = static_cast<int64_t>(a.size()) * static_cast<int64_t>(b.size());
  if (product == 0) return kNaN;  // 0 / 0: a string without a shingle
  const float root = static_cast<float>(std::sqrt(static_cast<double>(product)));
  return static_cast<float>(Common(a, b)) / root;
}

// Also ignores counts: "abab" and "ab" at length 2 share one of two distinct shingles, giving 0.5.
// If just one string is too short for a shingle the result is 0; if both are, it is NaN.
float JaccardSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() || str2.empty()) return 0;
  const std::u32string runes1 = DecodeRunes(str1);
  const std::u32string runes2 = DecodeRunes(str2);
  const Counts a = CountShingles(runes1, split_length);
  const Counts b = CountShingles(runes2, split_length);
  const int64_t common = Common(a, b);
  // A shared shingle is counted in both sizes, so it is taken off once.
  const int64_t united = static_cast<int64_t>(a.size() + b.size()) - common;
  if (united == 0) return kNaN;
  return static_cast<float>(common) / static_cast<float>(united);
}

// Returns 0 early only when both strings are empty. A single empty string goes on to give 0 if the
// other has shingles and NaN if it has none.
float SorensenDiceCoefficient(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() && str2.empty()) return 0;
  const std::u32string runes1 = DecodeRunes(str1);
  const std::u32string runes2 = DecodeRunes(str2);
  const Counts a = CountShingles(runes1, split_length);
  const Counts b = CountShingles(runes2, split_length);
  const int64_t total = static_cast<int64_t>(a.size() + b.size());
  if (total == 0) return kNaN;
  return static_cast<float>(2 * Common(a, b)) / static_cast<float>(total);
}

// Unlike the set measures, this one weighs counts. For "abab" and "ab" at length 2, ab differs by
// 1 and ba by 1, out of 4 shingles in total, so the result is 1 - 2/4 = 0.5. Two empty strings
// give NaN, as there is no early return.
float QgramSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  const std::u32string runes1 = DecodeRunes(str1);
  const std::u32string runes2 = DecodeRunes(str2);
  const Counts a = CountShingles(runes1, split_length);
  const Counts b = CountShingles(runes2, split_length);
  int64_t difference = 0;
  int64_t total = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    // The end-of-list tests come before the comparisons so that neither list is read past its end;
    // the leftovers of the longer walk count fully as difference.
    if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
      difference += a[i].second;
      total += a[i++].second;
    } else if (i == a.size() || b[j].first < a[i].first) {
      difference += b[j].second;
      total += b[j++].second;
    } else {
      difference += std::abs(a[i].second - b[j].second);
      total += a[i++].second + b[j++].second;
    }
  }
  if (total == 0) return kNaN;  // 1 - 0 / 0
  return 1.0f - static_cast<float>(difference) / static_cast<float>(total);
}

std::unordered_map<std::string, int64_t> Shingle(std::string_view s, int k) {
  // Must stay a named local: the views iterated below point into it.
  const std::u32string runes = DecodeRunes(s);
  std::unordered_map<std::string, int64_t> out;
  for (const auto& [shingle, count] : CountShingles(runes, k)) {
    out.emplace(EncodeRunes(shingle), count);
  }
  return out;
}

// Returns each distinct shingle once, in code point order rather than order of appearance:
// "banana" with k = 2 gives an, ba, na.
std::vector<std::string> ShingleSlice(std::string_view s, int k) {
  const std::u32string runes = DecodeRunes(s);
  const Counts counts = CountShingles(runes, k);
  std::vector<std::string> out;
  out.reserve(counts.size());
  for (const auto& [shingle, count] : counts) out.push_back(EncodeRunes(shingle));
  return out;
}

}  // namespace edlib

// The shingle-based measures. Shingles are counted as code-point strings and re-encoded as UTF-8
// only where a caller receives them.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "edlib/edlib.h"
#include "edlib/utf8.h"

namespace edlib {
namespace {

using Counts = std::unordered_map<std::u32string, int64_t>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Counts CountShingles(const std::u32string& s, int k) {
  Counts counts;
  if (k < 1 || s.size() < static_cast<size_t>(k)) return counts;
  const size_t n = s.size() - static_cast<size_t>(k) + 1;
  counts.reserve(n);
  for (size_t i = 0; i < n; ++i) ++counts[s.substr(i, static_cast<size_t>(k))];
  return counts;
}

Counts CountShingles(std::string_view s, int k) { return CountShingles(DecodeRunes(s), k); }

// |A ∩ B| over the distinct shingles.
int64_t Common(const Counts& a, const Counts& b) {
  const Counts& small = a.size() <= b.size() ? a : b;
  const Counts& large = a.size() <= b.size() ? b : a;
  int64_t common = 0;
  for (const auto& [shingle, count] : small) {
    if (large.count(shingle) > 0) ++common;
  }
  return common;
}

}  // namespace

float CosineSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() || str2.empty()) return 0;
  const Counts a = CountShingles(str1, split_length);
  const Counts b = CountShingles(str2, split_length);
  const int64_t product = static_cast<int64_t>(a.size()) * static_cast<int64_t>(b.size());
  if (product == 0) return kNaN;  // 0 / 0: a string without a shingle
  const float root = static_cast<float>(std::sqrt(static_cast<double>(product)));
  return static_cast<float>(Common(a, b)) / root;
}

float JaccardSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() || str2.empty()) return 0;
  const Counts a = CountShingles(str1, split_length);
  const Counts b = CountShingles(str2, split_length);
  const int64_t common = Common(a, b);
  const int64_t united = static_cast<int64_t>(a.size() + b.size()) - common;
  if (united == 0) return kNaN;
  return static_cast<float>(common) / static_cast<float>(united);
}

float SorensenDiceCoefficient(std::string_view str1, std::string_view str2, int split_length) {
  if (str1.empty() && str2.empty()) return 0;
  const Counts a = CountShingles(str1, split_length);
  const Counts b = CountShingles(str2, split_length);
  const int64_t total = static_cast<int64_t>(a.size() + b.size());
  if (total == 0) return kNaN;
  return static_cast<float>(2 * Common(a, b)) / static_cast<float>(total);
}

float QgramSimilarity(std::string_view str1, std::string_view str2, int split_length) {
  const Counts a = CountShingles(str1, split_length);
  const Counts b = CountShingles(str2, split_length);
  int64_t difference = 0;
  int64_t total = 0;
  for (const auto& [shingle, count] : a) {
    const auto other = b.find(shingle);
    const int64_t count2 = other == b.end() ? 0 : other->second;
    difference += std::abs(count - count2);
    total += count;
  }
  for (const auto& [shingle, count] : b) {
    if (a.count(shingle) == 0) difference += count;
    total += count;
  }
  if (total == 0) return kNaN;  // 1 - 0 / 0
  return 1.0f - static_cast<float>(difference) / static_cast<float>(total);
}

std::unordered_map<std::string, int64_t> Shingle(std::string_view s, int k) {
  std::unordered_map<std::string, int64_t> out;
  for (const auto& [shingle, count] : CountShingles(s, k)) out.emplace(EncodeRunes(shingle), count);
  return out;
}

std::vector<std::string> ShingleSlice(std::string_view s, int k) {
  std::vector<std::string> out;
  const Counts counts = CountShingles(s, k);
  out.reserve(counts.size());
  for (const auto& [shingle, count] : counts) out.push_back(EncodeRunes(shingle));
  return out;
}

}  // namespace edlib

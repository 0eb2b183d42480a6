// Jaro and Jaro-Winkler, computed in single precision as stored scores expect.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "edlib/edlib.h"
#include "platform/utf8/utf8.h"

using platform::utf8::DecodeRunes;

namespace edlib {
namespace {

float Jaro(const std::u32string& a, const std::u32string& b) {
  if (a.empty() || b.empty()) return 0;
  if (a == b) return 1;
  const int64_t p = static_cast<int64_t>(a.size());
  const int64_t q = static_cast<int64_t>(b.size());
  // Characters i and j may match when |i - j| <= r - 1; for two one-character strings the window
  // is empty.
  const int64_t reach = std::max(p, q) / 2 - 1;
  std::vector<uint8_t> matched1(a.size(), 0);  // bytes: vector<bool> doubles the cost
  std::vector<uint8_t> matched2(b.size(), 0);
  int64_t m = 0;
  for (int64_t i = 0; i < p && reach >= 0; ++i) {
    const int64_t lo = std::max<int64_t>(0, i - reach);
    const int64_t hi = std::min<int64_t>(q - 1, i + reach);
    for (int64_t j = lo; j <= hi; ++j) {
      if (!matched2[j] && a[i] == b[j]) {
        matched1[i] = 1;
        matched2[j] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0;
  // Pair the k-th matched character of a with the k-th of b; t counts the pairs that differ.
  int64_t t = 0;
  size_t j = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!matched1[i]) continue;
    while (!matched2[j]) ++j;
    if (a[i] != b[j]) ++t;
    ++j;
  }
  const float fm = static_cast<float>(m);
  const float sum = fm / static_cast<float>(p) + fm / static_cast<float>(q) +
                    (fm - static_cast<float>(t) / 2.0f) / fm;
  return sum / 3.0f;
}

}  // namespace

float JaroSimilarity(std::string_view str1, std::string_view str2) {
  return Jaro(DecodeRunes(str1), DecodeRunes(str2));
}

float JaroWinklerSimilarity(std::string_view str1, std::string_view str2) {
  const std::u32string a = DecodeRunes(str1);
  const std::u32string b = DecodeRunes(str2);
  const float j = Jaro(a, b);
  if (j == 0.0f || j == 1.0f) return j;
  const size_t limit = std::min<size_t>({a.size(), b.size(), 4});
  size_t prefix = 0;
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  return j + static_cast<float>(prefix) * 0.1f * (1.0f - j);
}

}  // namespace edlib

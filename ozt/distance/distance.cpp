#include "ozt/distance/distance.h"

#include <algorithm>
#include <array>

#include "edlib/edlib.h"

namespace ozt::distance {

int64_t CountsBound(std::string_view token1, std::string_view token2) {
  unsigned char bytes = 0;  // Every byte of both tokens or-ed: one test for a byte past ASCII.
  for (const char c : token1) bytes |= static_cast<unsigned char>(c);
  for (const char c : token2) bytes |= static_cast<unsigned char>(c);
  if (bytes >= 0x80) return 0;
  // Per byte: its count in token1 less its count in token2. All zero between calls: every entry
  // raised or lowered is set back below, so no call has to clear the whole table.
  thread_local std::array<int32_t, 0x80> balance{};
  for (const char c : token1) ++balance[static_cast<unsigned char>(c)];
  for (const char c : token2) --balance[static_cast<unsigned char>(c)];
  int64_t only1 = 0;  // characters of token1 that token2 lacks
  for (const char c : token1) {
    int32_t& n = balance[static_cast<unsigned char>(c)];
    if (n > 0) only1 += n;
    n = 0;
  }
  for (const char c : token2) balance[static_cast<unsigned char>(c)] = 0;
  // The balances add up to the difference of the lengths: what token2 has that token1 lacks
  // follows from only1.
  const int64_t only2 =
      only1 - (static_cast<int64_t>(token1.size()) - static_cast<int64_t>(token2.size()));
  return std::max(only1, only2);
}

int64_t Algorithm::Within(std::string_view token1, std::string_view token2, int64_t max) const {
  if (counts_bound_) {
    if (const int64_t bound = CountsBound(token1, token2); bound > max) return bound;
  }
  return distance_(token1, token2);
}

const std::map<std::string, Algorithm, std::less<>>& Algorithms() {
  static const auto* const kAlgorithms = new std::map<std::string, Algorithm, std::less<>>{
      {"hamming", Algorithm(edlib::HammingDistance)},
      {"lcsEditDistance", Algorithm(edlib::LCSEditDistance, true)},
      {"levenshtein", Algorithm(edlib::LevenshteinDistance, true)},
      {"damerauLevenshtein", Algorithm(edlib::DamerauLevenshteinDistance, true)},
      {"osaDamerauLevenshtein", Algorithm(edlib::OSADamerauLevenshteinDistance, true)},
  };
  return *kAlgorithms;
}

}  // namespace ozt::distance

/*
 * Holds Within and CountsBound against the full distance: over many token pairs the bound must not
 * exceed the distance, and Within must equal it up to max and exceed max beyond. Fixed cases pin
 * down the bound's values, hamming's error and an algorithm made from a plain function.
 */
#include "ozt/distance/distance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ozt::distance {
namespace {

// Pairs of tokens over a small alphabet, the second often a few edits away from the first, and
// the edge cases: empty tokens, equal tokens, non-ASCII text, transpositions far apart.
std::vector<std::pair<std::string, std::string>> Pairs() {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},
      {"", "abc"},
      {"abc", ""},
      {"abc", "abc"},
      {"ca", "abc"},
      {"abcdef", "bacdfe"},
      {"jsmith", "smithj"},
      {"anna", "nana"},
      {"müller", "muller"},
      {"mueller", "müller"},
      {"ünal", "unal"},
      {"a\xff", "a"},
      {"john.smith", "jsmith"},
      {"j.smith42", "jsmith24"},
  };
  // The fixed seed repeats the same pairs on every run; plain remainders keep them equal across
  // standard libraries, which distribution classes would not.
  std::mt19937 random(11);
  const std::string alphabet = "abcde.1";
  auto letter = [&] { return alphabet[random() % alphabet.size()]; };
  for (int i = 0; i < 400; ++i) {
    std::string a;
    const size_t length = random() % 9;
    for (size_t k = 0; k < length; ++k) a += letter();
    std::string b = a;
    const int edits = static_cast<int>(random() % 5);
    for (int e = 0; e < edits; ++e) {
      // An empty b would make the remainder divide by zero; at 0, insertion is the only edit that
      // still changes it.
      const size_t at = b.empty() ? 0 : random() % b.size();
      switch (random() % 4) {
        case 0:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), letter());
          break;
        case 1:
          if (!b.empty()) b.erase(at, 1);
          break;
        case 2:
          if (!b.empty()) b[at] = letter();
          break;
        default:
          if (at + 1 < b.size()) std::swap(b[at], b[at + 1]);
      }
    }
    pairs.emplace_back(a, b);
  }
  return pairs;
}

TEST(DistanceTest, WithinGivesTheDistanceUpToMaxAndMoreBeyond) {
  const auto pairs = Pairs();
  for (const char* name :
       {"lcsEditDistance", "levenshtein", "damerauLevenshtein", "osaDamerauLevenshtein"}) {
    const Algorithm& algorithm = Algorithms().at(name);
    int beyond = 0;
    for (const auto& [a, b] : pairs) {
      const int64_t d = algorithm(a, b);
      EXPECT_LE(CountsBound(a, b), d) << name << " " << a << " / " << b;
      for (int64_t max = 0; max <= 4; ++max) {
        const int64_t within = algorithm.Within(a, b, max);
        if (d <= max) {
          EXPECT_EQ(within, d) << name << " " << a << " / " << b << " max " << max;
        } else {
          // Only "above max" can be asked for: levenshtein of "ca" and "abc" is 3, but with max 0
          // Within returns the bound, 1.
          EXPECT_GT(within, max) << name << " " << a << " / " << b << " max " << max;
          ++beyond;
        }
      }
    }
    EXPECT_GT(beyond, 100) << name;  // the pairs reach beyond the small maxima
  }
}

TEST(DistanceTest, CountsBound) {
  struct Case {
    const char* a;
    const char* b;
    int64_t bound;
  };
  for (const Case& c :
       {Case{"", "", 0}, Case{"abc", "cab", 0}, Case{"abc", "", 3}, Case{"aab", "abb", 1},
        Case{"john.smith", "jsmith", 4}, Case{"abcd", "wxyz", 4}, Case{"müller", "muller", 0}}) {
    EXPECT_EQ(CountsBound(c.a, c.b), c.bound) << c.a << " / " << c.b;
    // Swapping the tokens swaps the two one-sided counts, and the larger stays the same.
    EXPECT_EQ(CountsBound(c.b, c.a), c.bound) << c.b << " / " << c.a;
  }
}

TEST(DistanceTest, HammingKeepsItsErrorForUnequalLengths) {
  const Algorithm& hamming = Algorithms().at("hamming");
  EXPECT_EQ(hamming.Within("abcd", "abdc", 0), 2);
  // The counts bound here is 4, above max 1: were hamming registered with the bound, Within would
  // return 4 instead of throwing.
  EXPECT_ANY_THROW(hamming.Within("abcdef", "ab", 1));
}

TEST(DistanceTest, PlainFunctionHasNoBound) {
  int calls = 0;
  const Algorithm algorithm([&calls](std::string_view, std::string_view) {
    ++calls;
    return int64_t{7};
  });
  // The tokens share no character, so a bound of 3 would exceed max 1; getting 7 from one call
  // shows that it was not consulted.
  EXPECT_EQ(algorithm.Within("abc", "xyz", 1), 7);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace ozt::distance

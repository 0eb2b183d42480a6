#include "edlib/edlib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

using platform::utf8::DecodeRunes;
using platform::utf8::EncodeRunes;
using platform::utf8::RuneCount;

namespace edlib {
namespace {

using ::testing::UnorderedElementsAre;

struct DistanceCase {
  std::string a, b;
  int64_t levenshtein, osa, damerau, lcs_edit;
};

TEST(EdlibTest, EditDistances) {
  const DistanceCase cases[] = {
      {"", "abc", 3, 3, 3, 3},
      {"abc", "", 3, 3, 3, 3},
      {"abc", "abc", 0, 0, 0, 0},
      {"meyer", "meier", 1, 1, 1, 2},
      {"Anna", "anna", 1, 1, 1, 2},  // no case folding
      // Unrestricted Damerau edits between transposed characters; OSA may not.
      {"ca", "abc", 3, 3, 2, 3},
      {"ab", "ba", 2, 1, 1, 2},
      {"20240112", "20240121", 2, 1, 1, 2},
      {"", "\xC3\xA9", 1, 1, 1, 1},  // é counts as one character, not two bytes
      {"kitten", "sitting", 3, 3, 3, 5},
      {"abcdef", "badcfe", 4, 3, 3, 6},
      {"badcfe", "abcdef", 4, 3, 3, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(LevenshteinDistance(c.a, c.b), c.levenshtein);
    EXPECT_EQ(OSADamerauLevenshteinDistance(c.a, c.b), c.osa);
    EXPECT_EQ(DamerauLevenshteinDistance(c.a, c.b), c.damerau);
    EXPECT_EQ(LCSEditDistance(c.a, c.b), c.lcs_edit);
  }
}

// The unrestricted Damerau-Levenshtein distance from the whole Lowrance-Wagner table, kept as
// plain as possible to check the short-row form against.
int64_t FullTableDamerau(const std::u32string& a, const std::u32string& b) {
  const size_t p = a.size(), q = b.size();
  const int64_t bound = static_cast<int64_t>(p + q);
  std::vector<std::vector<int64_t>> h(p + 2, std::vector<int64_t>(q + 2, bound));
  for (size_t i = 0; i <= p; ++i) h[i + 1][1] = static_cast<int64_t>(i);
  for (size_t j = 0; j <= q; ++j) h[1][j + 1] = static_cast<int64_t>(j);
  std::map<char32_t, size_t> last_row;
  for (size_t i = 1; i <= p; ++i) {
    size_t last_col = 0;
    for (size_t j = 1; j <= q; ++j) {
      const auto seen = last_row.find(b[j - 1]);
      const size_t i1 = seen == last_row.end() ? 0 : seen->second;
      const size_t j1 = last_col;
      const int64_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      if (cost == 0) last_col = j;
      h[i + 1][j + 1] = std::min(
          {h[i][j] + cost, h[i + 1][j] + 1, h[i][j + 1] + 1,
           h[i1][j1] + static_cast<int64_t>(i - i1 - 1) + 1 + static_cast<int64_t>(j - j1 - 1)});
    }
    last_row[a[i - 1]] = i;
  }
  return h[p + 1][q + 1];
}

TEST(EdlibTest, DamerauMatchesTheFullTable) {
  // Small alphabets, with characters that only one side has, meet every transposition case.
  std::mt19937 rng(11);
  const std::u32string alphabets[] = {U"ab", U"abc", U"abcdx", U"\u00e9ab"};
  for (int round = 0; round < 2000; ++round) {
    const std::u32string& alphabet = alphabets[round % 4];
    auto random_string = [&](size_t max) {
      std::u32string s;
      const size_t n = rng() % (max + 1);
      for (size_t i = 0; i < n; ++i) s.push_back(alphabet[rng() % alphabet.size()]);
      return s;
    };
    // Some pairs pass the 32 characters up to which the table is kept whole.
    const std::u32string a = random_string(round % 5 == 0 ? 40 : 9);
    const std::u32string b = random_string(round % 2 == 0 ? (round % 3 == 0 ? 36 : 9) : 3) + U"y";
    SCOPED_TRACE(EncodeRunes(a) + " / " + EncodeRunes(b));
    if (a.empty() || a == b) continue;  // the short cuts, not the table
    EXPECT_EQ(DamerauLevenshteinDistance(EncodeRunes(a), EncodeRunes(b)), FullTableDamerau(a, b));
  }
}

TEST(EdlibTest, DamerauOnALongInput) {
  // Rows of the shorter string only: a long input against a short one needs no table of their
  // product. Deleting the run and one transposition remain.
  const std::string long_text = std::string(300000, 'x') + "ab";
  EXPECT_EQ(DamerauLevenshteinDistance(long_text, "ba"), 300001);
  EXPECT_EQ(DamerauLevenshteinDistance("ba", long_text), 300001);
  // Two x become a and b, c stays, the rest of the run and the final a go.
  EXPECT_EQ(DamerauLevenshteinDistance(std::string(300000, 'x') + "ca", "abc"), 300001);
}

TEST(EdlibTest, OsaOnShorterFirstString) {
  // The optimal-string-alignment rows run over the shorter string whichever comes first.
  EXPECT_EQ(OSADamerauLevenshteinDistance("abc", "ca"), 3);
  EXPECT_EQ(OSADamerauLevenshteinDistance("ab", "bax"), 2);
  EXPECT_EQ(OSADamerauLevenshteinDistance("bax", "ab"), 2);
}

TEST(EdlibTest, Lcs) {
  EXPECT_EQ(LCS("abcde", "ace"), 3);
  EXPECT_EQ(LCSEditDistance("abcde", "ace"), 2);
  EXPECT_EQ(LCS("", "abc"), 0);
  EXPECT_EQ(LCS("abc", "abc"), 3);
  EXPECT_EQ(LCS("AGGTAB", "GXTXAYB"), 4);
}

TEST(EdlibTest, Hamming) {
  EXPECT_EQ(HammingDistance("abc", "abd"), 1);
  EXPECT_EQ(HammingDistance("", ""), 0);
  EXPECT_EQ(HammingDistance("\xC3\xA9"
                            "a",
                            "eb"),
            2);  // counted in characters
  try {
    HammingDistance("ab", "abc");
    FAIL() << "expected an error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "Undefined for strings of unequal length");
  }
}

TEST(EdlibTest, InvalidBytesAreOneCharacterEach) {
  // Two stray bytes are two U+FFFD characters; a truncated sequence is one per byte.
  EXPECT_EQ(LevenshteinDistance("\xFF\xFE", "ab"), 2);
  EXPECT_EQ(LevenshteinDistance("\xE2\x82", ""), 2);
  EXPECT_EQ(LevenshteinDistance("\xFF", "\xEF\xBF\xBD"), 0);
}

TEST(EdlibTest, Jaro) {
  EXPECT_NEAR(JaroSimilarity("martha", "marhta"), 0.9444f, 0.00005f);
  EXPECT_NEAR(JaroWinklerSimilarity("martha", "marhta"), 0.9611f, 0.00005f);
  EXPECT_EQ(JaroSimilarity("a", "b"), 0.0f);  // empty window
  EXPECT_EQ(JaroSimilarity("a", "a"), 1.0f);
  EXPECT_EQ(JaroSimilarity("", "a"), 0.0f);
  EXPECT_EQ(JaroWinklerSimilarity("", ""), 0.0f);
  // An odd number of differing pairs is halved as a fraction: m 6, t 3, so (m - 1.5) / m.
  EXPECT_NEAR(JaroSimilarity("abcxyz", "bcaxyz"), (1.0f + 1.0f + 4.5f / 6.0f) / 3.0f, 1e-6f);
}

TEST(EdlibTest, JaroWinklerBonusForEveryJaroValue) {
  // Jaro 5/9: a common threshold of 0.7 would withhold the bonus; here the two shared leading
  // characters add 0.2 * (1 - 5/9).
  const float jaro = JaroSimilarity("abcdef", "abxyzw");
  EXPECT_NEAR(jaro, 5.0f / 9.0f, 1e-6f);
  EXPECT_NEAR(JaroWinklerSimilarity("abcdef", "abxyzw"), jaro + 0.2f * (1 - jaro), 1e-6f);
  // A prefix longer than four counts as four.
  const float long_jaro = JaroSimilarity("abcdefgh", "abcdefxy");
  EXPECT_FLOAT_EQ(JaroWinklerSimilarity("abcdefgh", "abcdefxy"),
                  long_jaro + 4 * 0.1f * (1 - long_jaro));
}

TEST(EdlibTest, ShingleMeasures) {
  EXPECT_FLOAT_EQ(CosineSimilarity("abc", "abd", 2), 0.5f);
  EXPECT_FLOAT_EQ(JaccardSimilarity("abc", "abd", 2), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(SorensenDiceCoefficient("abc", "abd", 2), 0.5f);
  EXPECT_FLOAT_EQ(QgramSimilarity("abab", "ab", 2), 0.5f);
  // Cosine divides by the square root of the product of the distinct-shingle counts.
  EXPECT_FLOAT_EQ(CosineSimilarity("abab", "ab", 2), 1.0f / static_cast<float>(std::sqrt(2.0)));
}

TEST(EdlibTest, ShingleMeasuresOnShortStrings) {
  EXPECT_TRUE(std::isnan(CosineSimilarity("a", "a", 2)));
  EXPECT_TRUE(std::isnan(CosineSimilarity("a", "abc", 2)));
  EXPECT_TRUE(std::isnan(JaccardSimilarity("a", "b", 2)));
  EXPECT_TRUE(std::isnan(SorensenDiceCoefficient("a", "b", 2)));
  EXPECT_TRUE(std::isnan(QgramSimilarity("a", "b", 2)));
  EXPECT_EQ(JaccardSimilarity("a", "abc", 2), 0.0f);
  EXPECT_EQ(SorensenDiceCoefficient("a", "abc", 2), 0.0f);
  EXPECT_EQ(QgramSimilarity("a", "abc", 2), 0.0f);
}

TEST(EdlibTest, Shingles) {
  const auto counts = Shingle("abab", 2);
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts.at("ab"), 2);
  EXPECT_EQ(counts.at("ba"), 1);
  EXPECT_THAT(ShingleSlice("annan", 4), UnorderedElementsAre("anna", "nnan"));
  EXPECT_THAT(ShingleSlice("\xC3\xA9t\xC3\xA9", 2), UnorderedElementsAre("\xC3\xA9t", "t\xC3\xA9"));
  EXPECT_TRUE(ShingleSlice("abc", 4).empty());
  EXPECT_TRUE(ShingleSlice("", 1).empty());
  EXPECT_TRUE(ShingleSlice("abc", 0).empty());
  EXPECT_TRUE(Shingle("abc", -1).empty());
}

TEST(EdlibTest, StringsSimilarity) {
  EXPECT_FLOAT_EQ(StringsSimilarity("meyer", "meier", Algorithm::kLevenshtein), 0.8f);
  // Dates as eight digits: a swap of the last two digits costs one edit.
  EXPECT_FLOAT_EQ(StringsSimilarity("19800412", "19800421", Algorithm::kDamerauLevenshtein),
                  0.875f);
  EXPECT_FLOAT_EQ(StringsSimilarity("19800412", "19800421", Algorithm::kLevenshtein), 0.75f);
  EXPECT_FLOAT_EQ(StringsSimilarity("abc", "abd", Algorithm::kHamming), 2.0f / 3.0f);
  EXPECT_FLOAT_EQ(StringsSimilarity("ab", "cd", Algorithm::kLcs), -1.0f);
  EXPECT_FLOAT_EQ(StringsSimilarity("abc", "abd", Algorithm::kCosine), 0.5f);
  EXPECT_FLOAT_EQ(StringsSimilarity("abab", "ab", Algorithm::kQgram), 0.5f);
}

TEST(EdlibTest, StringsSimilarityOnEmptyStrings) {
  const Algorithm zero_for_two_empty[] = {Algorithm::kJaro, Algorithm::kJaroWinkler,
                                          Algorithm::kCosine, Algorithm::kJaccard,
                                          Algorithm::kSorensenDice};
  const Algorithm nan_for_two_empty[] = {Algorithm::kLevenshtein,
                                         Algorithm::kDamerauLevenshtein,
                                         Algorithm::kOSADamerauLevenshtein,
                                         Algorithm::kLcs,
                                         Algorithm::kHamming,
                                         Algorithm::kQgram};
  for (Algorithm algo : zero_for_two_empty) {
    SCOPED_TRACE(static_cast<int>(algo));
    EXPECT_EQ(StringsSimilarity("", "", algo), 0.0f);
    EXPECT_EQ(StringsSimilarity("", "ab", algo), 0.0f);
    if (algo != Algorithm::kSorensenDice) {
      EXPECT_EQ(StringsSimilarity("x", "", algo), 0.0f);
    }
  }
  for (Algorithm algo : nan_for_two_empty) {
    SCOPED_TRACE(static_cast<int>(algo));
    EXPECT_TRUE(std::isnan(StringsSimilarity("", "", algo)));
    if (algo == Algorithm::kHamming) continue;
    EXPECT_EQ(StringsSimilarity("ab", "", algo), 0.0f);
  }
  // With a one-character partner Sørensen-Dice and q-gram have no shingle on either side.
  EXPECT_TRUE(std::isnan(StringsSimilarity("", "x", Algorithm::kSorensenDice)));
  EXPECT_TRUE(std::isnan(StringsSimilarity("", "x", Algorithm::kQgram)));
  EXPECT_EQ(StringsSimilarity("", "x", Algorithm::kLevenshtein), 0.0f);
}

TEST(EdlibTest, StringsSimilarityErrors) {
  try {
    StringsSimilarity("ab", "abc", Algorithm::kHamming);
    FAIL() << "expected an error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "Undefined for strings of unequal length");
  }
  try {
    StringsSimilarity("a", "b", static_cast<Algorithm>(11));
    FAIL() << "expected an error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "Illegal argument for algorithm method");
  }
}

TEST(EdlibTest, DistanceInvariantsOnRandomPairs) {
  // Short strings over a small alphabet (with a two-byte letter and a stray byte) meet every
  // branch of the tables; the distances must keep their known order and symmetry.
  std::mt19937 rng(7);
  const std::string alphabet[] = {"a", "b", "c", "\xC3\xA9", "\xFF"};
  auto random_string = [&] {
    std::string s;
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % 5];
    return s;
  };
  for (int round = 0; round < 500; ++round) {
    const std::string a = random_string();
    const std::string b = random_string();
    SCOPED_TRACE(a + " / " + b);
    const int64_t lev = LevenshteinDistance(a, b);
    const int64_t osa = OSADamerauLevenshteinDistance(a, b);
    const int64_t dl = DamerauLevenshteinDistance(a, b);
    const int64_t p = static_cast<int64_t>(RuneCount(a));
    const int64_t q = static_cast<int64_t>(RuneCount(b));
    EXPECT_LE(dl, osa);
    EXPECT_LE(osa, lev);
    EXPECT_LE(lev, std::max(p, q));
    EXPECT_GE(lev, std::abs(p - q));
    EXPECT_EQ(lev, LevenshteinDistance(b, a));
    EXPECT_EQ(osa, OSADamerauLevenshteinDistance(b, a));
    EXPECT_EQ(dl, DamerauLevenshteinDistance(b, a));
    EXPECT_EQ(LCS(a, b), LCS(b, a));
    EXPECT_LE(LCS(a, b), std::min(p, q));
    EXPECT_EQ(LCSEditDistance(a, b), p + q - 2 * LCS(a, b));
    if (p == q) {
      EXPECT_GE(HammingDistance(a, b), lev);
    }
    const float jaro = JaroSimilarity(a, b);
    EXPECT_GE(jaro, 0.0f);
    EXPECT_LE(jaro, 1.0f);
    EXPECT_GE(JaroWinklerSimilarity(a, b), jaro);
  }
}

}  // namespace
}  // namespace edlib

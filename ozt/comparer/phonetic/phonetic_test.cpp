/*
 * Checks scores, index keys and the construction error of the phonetic comparer, built by name
 * through NewComparer.
 */
#include "ozt/comparer/phonetic/phonetic.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::comparer::phonetic {
namespace {

using Json = platform::json::Json;

std::shared_ptr<Comparer> Make(const std::string& algorithm) {
  return NewComparer(config::Attributes(Json{{"algorithm", algorithm}}));
}

TEST(PhoneticComparerTest, EqualCodesScoreFrom70To100) {
  struct Case {
    std::string algorithm, token1, token2;
    int score;
  };
  // The pair "mayr" and "meyr" sits on the rounding edge: 0.3 * 75 = 22.5, which std::round takes
  // away from zero to 23, hence 93 and not 92.
  for (const Case& c : std::vector<Case>{
           {"soundex", "robert", "robert", 100},
           {"soundex", "robert", "rupert", 90},  // R163 both; Levenshtein 2 of 6: p 66
           {"soundex", "meyer", "maier", 88},    // M600 both; distance 2 of 5: p 60
           {"soundex", "mayr", "meyr", 93},      // distance 1 of 4: p 75
           {"soundex", "robert", "smith", 0},
           {"cologne", "meyer", "maier", 88},
           {"metaphone", "knight", "night", 95},  // NFT both; p 83
       }) {
    EXPECT_EQ(Make(c.algorithm)->Compare(c.token1, c.token2), c.score)
        << c.algorithm << " " << c.token1 << " " << c.token2;
  }
  auto ctx = platform::context::Context::Background();
  EXPECT_EQ(Make("soundex")->Index(ctx, "robert", {}), std::vector<index::Key>{index::Key("R163")});
  // An empty token still yields one key, not an empty list.
  EXPECT_EQ(Make("cologne")->Index(ctx, "", {}), std::vector<index::Key>{index::Key("")});
}

TEST(PhoneticComparerTest, UnknownAlgorithm) {
  try {
    // The registry knows "cologne"; the capital letter alone makes the name unknown, so lookup is
    // case-sensitive.
    Make("Cologne");
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "unknown algorithm Cologne");
  }
}

}  // namespace
}  // namespace ozt::comparer::phonetic

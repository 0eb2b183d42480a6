/*
 * Pins the scores, the thrown errors and the rounding of the distance comparer. Comparers are
 * built through NewComparer from JSON attributes, so the attribute checks run in these tests too,
 * while ToPercentage is called directly with distances chosen by hand.
 */
#include "ozt/comparer/distance/distance.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::comparer::distance {
namespace {

using Json = platform::json::Json;

// The allowance is taken as Json rather than int so that a test can also pass a fraction.
std::shared_ptr<Comparer> Make(const std::string& algorithm, Json allowed) {
  return NewComparer(
      config::Attributes(Json{{"algorithm", algorithm}, {"allowedDistance", allowed}}),
      debug::ComparerNone());
}

// Returns "no error" when nothing is thrown, so a missing error shows up as a text mismatch.
// Exceptions of other types pass through and fail the test.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(DistanceComparerTest, Scores) {
  struct Case {
    std::string algorithm;
    int allowed;
    std::string token1, token2;
    int score;
  };
  // Worked scores: one edit in five characters leaves 4/5, so 80; one swap in four leaves 3/4, so
  // 75; two edits in three leave 1/3, cut to 33. The "ca" rows differ in the algorithm alone,
  // which decides whether the allowance of 2 is met.
  for (const Case& c : std::vector<Case>{
           {"levenshtein", 1, "meyer", "meier", 80},
           {"levenshtein", 1, "meyer", "maier", 0},  // distance 2
           {"levenshtein", 0, "meyer", "meyer", 100},
           {"lcsEditDistance", 2, "a", "b", 0},  // distance 2 exceeds the length 1
           {"damerauLevenshtein", 1, "abcd", "abdc", 75},
           {"osaDamerauLevenshtein", 2, "ca", "abc", 0},  // OSA distance 3
           {"damerauLevenshtein", 2, "ca", "abc", 33},    // unrestricted distance 2
           {"hamming", 1, "müller", "muller", 83},        // characters, not bytes
       }) {
    EXPECT_EQ(Make(c.algorithm, c.allowed)->Compare(c.token1, c.token2), c.score)
        << c.algorithm << " " << c.token1 << " " << c.token2;
  }
  auto ctx = platform::context::Context::Background();
  EXPECT_EQ(Make("levenshtein", 1)->Index(ctx, "meyer", {}), std::vector<index::Key>{index::Key()});
}

TEST(DistanceComparerTest, HammingOnUnequalLengthsFails) {
  auto c = Make("hamming", 5);
  // The allowance of 5 is wider than either token, so the failure comes from the lengths and not
  // from the allowance.
  EXPECT_EQ(ErrorText([&] { c->Compare("ab", "abc"); }), "Undefined for strings of unequal length");
  EXPECT_EQ(c->Compare("abc", "abc"), 100);  // equal tokens never reach the algorithm
}

// Names are matched with their case, so "Levenshtein" is unknown.
TEST(DistanceComparerTest, ConstructionErrors) {
  struct Case {
    Json attributes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{{"algorithm", "Levenshtein"}, {"allowedDistance", 1.0}},
            "unknown algorithm Levenshtein"},
           {{{"algorithm", "levenshtein"}},
            "value for attribute key allowedDistance does not exist"},
           {{{"algorithm", "levenshtein"}, {"allowedDistance", -1.0}},
            "allowed distance value cannot be lower than 0"},
           {{{"allowedDistance", 1.0}}, "value for attribute key algorithm does not exist"},
       }) {
    EXPECT_EQ(
        ErrorText([&] { NewComparer(config::Attributes(c.attributes), debug::ComparerNone()); }),
        c.error);
  }
  // A fraction is cut toward zero: -0.5 is an allowance of 0.
  EXPECT_EQ(Make("levenshtein", -0.5)->Compare("ab", "ac"), 0);
}

TEST(ToPercentageTest, Examples) {
  // 2/3 is 66.67 percent, and the fraction is dropped, not rounded up to 67.
  EXPECT_EQ(ToPercentage("abc", "ab", 1), 66);
  // The distance is taken as given and not recomputed: 3 against a length of 10 leaves 70, though
  // these two tokens are further apart.
  EXPECT_EQ(ToPercentage("abcdefghij", "x", 3), 70);
  EXPECT_EQ(ToPercentage("abcdef", "abcdeg", 1), 83);
  EXPECT_EQ(ToPercentage("a", "b", 2), 0);  // a distance above the length
  EXPECT_EQ(ToPercentage("", "", 0), 100);  // no length to divide by
}

}  // namespace
}  // namespace ozt::comparer::distance

/*
 * Exercises the similarity comparer in two ways: with stub functions that return a fixed value,
 * which isolate the threshold and rounding rules, and with algorithms built by name through
 * NewComparer. The Keys helper supplies the rule-set type that variation keys need and returns the
 * key texts for comparison.
 */
#include "ozt/comparer/similarity/similarity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::similarity {
namespace {

using Json = platform::json::Json;
using ::testing::UnorderedElementsAreArray;

// A null size leaves the attribute out, so the default of 4 applies. Taking Json instead of a
// number lets a test choose the attribute's type.
std::shared_ptr<Comparer> Make(const std::string& algorithm, double threshold,
                               Json shingle_size = nullptr) {
  Json attributes = {{"algorithm", algorithm}, {"threshold", threshold}};
  if (!shingle_size.is_null()) attributes["shingleSize"] = shingle_size;
  return NewComparer(config::Attributes(attributes), debug::ComparerNone());
}

// The default type "search" differs from "index", so variations are spread unless a test asks
// otherwise.
std::vector<std::string> Keys(const Comparer& c, const std::string& token,
                              const std::vector<Option>& options = {},
                              const std::string& rule_set_type = "search") {
  auto ctx = context::WithRuleSetType(platform::context::Context::Background(), rule_set_type);
  std::vector<std::string> out;
  for (const index::Key& key : c.Index(ctx, token, options)) out.push_back(key.Text());
  return out;
}

TEST(SimilarityComparerTest, ThresholdAndShortTokens) {
  // A fixed similarity shows the threshold test and the cut to a whole percent.
  auto fixed = [](float s) {
    // The stub ignores its tokens, so for tokens of two or more characters the score depends only
    // on s and the threshold 0.8f.
    return Comparer([s](std::string_view, std::string_view) { return s; }, 0.8f, 4,
                    debug::ComparerNone());
  };
  EXPECT_EQ(fixed(0.85f).Compare("abcd", "abce"), 85);
  EXPECT_EQ(fixed(0.79f).Compare("abcd", "abce"), 0);
  // The threshold is inclusive: a similarity exactly equal to it still scores.
  EXPECT_EQ(fixed(0.8f).Compare("abcd", "abce"), 80);
  EXPECT_EQ(fixed(std::nanf("")).Compare("abcd", "abce"), 0);
  EXPECT_EQ(fixed(1.0f).Compare("a", "abc"), 0);  // a very short token only equals itself
  // The stub would say 0, yet equal one-character tokens score 100, which shows that the algorithm
  // is not asked for them.
  EXPECT_EQ(fixed(0.0f).Compare("a", "a"), 100);

  // One edit in five characters gives 1 - 1/5 = 0.8, just enough for the threshold.
  EXPECT_EQ(Make("levenshtein", 0.8)->Compare("meyer", "meier"), 80);
  EXPECT_EQ(Make("jaroWinkler", 0.0)->Compare("martha", "marhta"), 96);
  EXPECT_EQ(Make("lcs", 0.0)->Compare("ab", "cd"), 0);  // a negative similarity scores 0
  // An undefined similarity scores 0 without an error.
  EXPECT_EQ(Make("hamming", 0.0)->Compare("abc", "abcd"), 0);
}

TEST(SimilarityComparerTest, ShingleKeys) {
  auto c = Make("levenshtein", 0.8);
  // Three characters are fewer than the size 4, so the token is its own key; "anna" has exactly
  // four and yields a single shingle.
  EXPECT_THAT(Keys(*c, "abc"), UnorderedElementsAreArray({"abc"}));
  EXPECT_THAT(Keys(*c, "anna"), UnorderedElementsAreArray({"anna"}));
  EXPECT_THAT(Keys(*c, "annan"), UnorderedElementsAreArray({"anna", "nnan"}));
  EXPECT_THAT(Keys(*c, "anna", {WithShingleSize(2)}),
              UnorderedElementsAreArray({"an", "nn", "na"}));
  EXPECT_THAT(Keys(*c, "x", {WithShingleSize(2)}), UnorderedElementsAreArray({"x"}));
  EXPECT_TRUE(Keys(*c, "anna", {WithShingleSize(0)}).empty());
  // "aaa" contains the shingle "aa" twice, but it becomes one key.
  EXPECT_THAT(Keys(*Make("levenshtein", 0.8, 2.0), "aaa"), UnorderedElementsAreArray({"aa"}));
}

TEST(SimilarityComparerTest, VariationKeys) {
  auto c = Make("levenshtein", 0.8);
  const std::vector<Option> variations = {WithBlockingStrategy("variations")};
  try {
    // Calls Index directly, because Keys would put a rule-set type into the context and hide the
    // error.
    c->Index(platform::context::Context::Background(), "meyer", variations);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "missing rule set type context");
  }
  // Stored records are indexed under their own token only.
  EXPECT_THAT(Keys(*c, "meyer", variations, "index"), UnorderedElementsAreArray({"meyer"}));
  // Looked-up tokens spread over the codes of their variations: every key is a Cologne code.
  std::vector<Option> cologne = variations;
  cologne.push_back(WithVariationsPhoneticAlgs({"cologne"}));
  // "67" is the Cologne code of "meyer" itself; the type "index" keeps the other variations out.
  EXPECT_THAT(Keys(*c, "meyer", cologne, "index"), UnorderedElementsAreArray({"67"}));
  std::vector<std::string> spread = Keys(*c, "meyer", cologne);
  // Only the rule-set type differs from the call above, so the additional keys come from the
  // strategies.
  EXPECT_GT(spread.size(), 1u);
  EXPECT_THAT(spread, ::testing::Contains("67"));
  // Raw variations are the texts, the token first; encodeOnly never varies.
  std::vector<Option> raw = cologne;
  raw.push_back(WithVariationOutputFormat("raw"));
  EXPECT_EQ(Keys(*c, "cat", raw).front(), "cat");
  std::vector<Option> encode_only = cologne;
  // Runs under the type "search", so it is the output format, not the rule-set type, that limits
  // the result to the token's own code.
  encode_only.push_back(WithVariationOutputFormat("encodeOnly"));
  EXPECT_THAT(Keys(*c, "meyer", encode_only), UnorderedElementsAreArray({"67"}));
}

TEST(SimilarityComparerTest, ConstructionErrors) {
  struct Case {
    Json attributes;
    std::string error;
  };
  // Each case breaks one attribute and leaves those read before it valid, since construction stops
  // at the first error.
  for (const Case& c : std::vector<Case>{
           {{{"algorithm", "Jaro"}, {"threshold", 0.5}}, "unknown algorithm Jaro"},
           {{{"algorithm", "jaro"}}, "value for attribute key threshold does not exist"},
           {{{"algorithm", "jaro"}, {"threshold", 0.5}, {"shingleSize", -1.0}},
            "shingle size (-1) must not be negative"},
           {{{"algorithm", "jaro"}, {"threshold", 0.5}, {"shingleSize", "four"}},
            "invalid number \"four\": invalid syntax"},
       }) {
    try {
      NewComparer(config::Attributes(c.attributes), debug::ComparerNone());
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.attributes;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(e.Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace ozt::comparer::similarity

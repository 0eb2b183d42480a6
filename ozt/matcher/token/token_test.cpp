/*
 * Builds token matchers from attributes through NewMatcher and checks their scores, index keys and
 * error texts. Base gives a valid attribute set, tests change single keys of it, and Make hands it
 * to NewMatcher with small providers that know a few IDs and throw for others. Score then sends
 * two value texts through Matches, while the index test feeds resolved values to Index and
 * IndexOrAbsent. Errors are compared by their exact text, so rewording a message breaks a case
 * here.
 */
#include "ozt/matcher/token/token.h"

#include <gtest/gtest.h>

#include "ozt/comparer/distinct/distinct.h"
#include "ozt/comparer/exact/exact.h"
#include "ozt/context/context.h"
#include "ozt/tokenizer/word/word.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::token {
namespace {

using Json = platform::json::Json;

// The text thrown for another ID is what the unknown resolver case below expects. The index test
// stores its value under the same "name", so the two must stay equal.
resolver::Provider Resolvers() {
  return [](const std::string& id) {
    if (id != "name") throw platform::errors::Errorf("invalid resolver {}", id);
    return resolver::Resolver("name", nullptr, "");
  };
}

tokenizer::Provider Tokenizers() {
  return [](const std::string& id) -> std::shared_ptr<const tokenizer::Tokenizer> {
    if (id != "word") throw platform::errors::Errorf("invalid tokenizer {}", id);
    return tokenizer::word::NewTokenizer();
  };
}

// The two comparers have opposite effects: exact lets equal tokens count, distinct lets differing
// tokens count, which is how equal values can score 0 below.
comparer::Provider Comparers() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id == "exact") return comparer::exact::NewComparer();
    if (id == "distinct") return comparer::distinct::NewComparer();
    throw platform::errors::Errorf("invalid comparer {}", id);
  };
}

// Carries both "ratio" and "min", so a test can switch between the ratio and minimum strategies by
// changing "strategy" alone.
Json Base(const std::string& strategy = "ratio", const std::string& comparer = "exact") {
  return {{"resolverID", "name"}, {"strategy", strategy},  {"ratio", 0.0},
          {"min", 1.0},           {"tokenizerID", "word"}, {"comparerID", comparer}};
}

// Passes no reference list provider, so the tests here keep to strategies that are built without a
// list.
std::shared_ptr<Matcher> Make(const Json& attributes) {
  return NewMatcher(Resolvers(), Tokenizers(), Comparers(), nullptr, config::Attributes(attributes),
                    "m1");
}

// Returns "no error" when fn does not throw, so a missing error shows up as a readable text
// difference and a successful build can be expected by the same means. An exception of another
// type is not caught and fails the test.
std::string ErrorText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

// The two sides differ in length on purpose: the matcher must take exactly one part from each,
// leaving "rest" on the first side and nothing on the second. This is checked on every call,
// whatever the score.
int Score(const Matcher& m, const std::string& a, const std::string& b) {
  const std::vector<std::string> parts1 = {a, "rest"};
  const std::vector<std::string> parts2 = {b};
  const MatchResult result = m.Matches(parts1, parts2);
  EXPECT_EQ(result.rest1.size(), 1u);
  EXPECT_TRUE(result.rest2.empty());
  return result.score;
}

TEST(TokenMatcherTest, Scores) {
  const auto ratio = Make(Base());
  const auto ordered = Make(Base("ordered"));
  // With "min" at 1, one pair of differing tokens is enough: "ab cd" and "ab ef" pass, while
  // "anna" against itself has no such pair and is refused.
  const auto distinct = Make(Base("minimum", "distinct"));
  struct Case {
    std::shared_ptr<Matcher> matcher;
    std::string value1, value2;
    int score;
  };
  for (const Case& c : std::vector<Case>{
           // The bigram similarity of the whole texts: 4 of the 20 bigrams differ.
           {ratio, "north river", "river north", 80},
           {ordered, "north river", "river north", 0},  // refused
           {ordered, "same value", "same value", 100},  // equal values skip the strategy
           {ratio, "ab cd", "cd ab", 50},
           {ratio, "ab:x", "x ba", 1},     // accepted without a shared bigram: still 1
           {distinct, "anna", "anna", 0},  // distinct is asked even for equal values
           {distinct, "anna", "bert", 1},  // no shared bigram
           {distinct, "ab cd", "ab ef", 50},
       }) {
    EXPECT_EQ(Score(*c.matcher, c.value1, c.value2), c.score) << c.value1 << " / " << c.value2;
  }
  // Distinct with a strategy that accepts equal values: two characters or more score 100,
  // shorter values 1.
  const auto distinct_ordered = Make(Json{{"resolverID", "name"},
                                          {"strategy", "minimum"},
                                          {"min", 1.0},
                                          {"tokenizerID", "word"},
                                          {"comparerID", "distinct"}});
  EXPECT_EQ(Score(*distinct_ordered, "ab cd", "ab cd"), 100);  // pairs ab/cd and cd/ab differ
  EXPECT_EQ(Score(*distinct_ordered, "a b", "a b"), 100);
  const auto exact_ratio = Make(Base("ratio", "distinct"));
  EXPECT_EQ(Score(*exact_ratio, "x", "y"), 1);
  EXPECT_EQ(ErrorText([&] { ratio->Matches({}, std::vector<std::string>{"a"}); }),
            "token matcher needs a value part on both sides");
}

TEST(TokenMatcherTest, Index) {
  auto ctx = context::WithRuleSetType(platform::context::Context::Background(), "index");
  auto index = [&](const Matcher& m, Json value) {
    resolver::Values values;
    // A null value leaves the key out altogether, so index(m, nullptr) stands for a missing value,
    // not for a null stored under "name".
    if (!value.is_null()) values["name"] = std::move(value);
    return m.Index(ctx, values);
  };
  const auto m = Make(Base());
  const auto idx = index(*m, "Anna Marie");
  ASSERT_TRUE(idx.has_value());
  EXPECT_EQ(idx->AsStrings(), (std::map<std::string, std::vector<std::string>>{
                                  {"Anna", {"Anna Marie"}}, {"Marie", {"Anna Marie"}}}));
  // The text "12.5" is split at the point, which is why the key looked up is "12".
  EXPECT_EQ(index(*m, 12.5)->AsStrings().count("12"), 1u);  // numbers in their text form

  // Index throws the same text that IndexOrAbsent returns in its absent field, so each message is
  // checked both ways.
  EXPECT_EQ(ErrorText([&] { index(*m, "..."); }), "tokenizer did not return usable tokens");
  EXPECT_EQ(ErrorText([&] { index(*m, nullptr); }), "resolver value is required, but was <nil>");
  // Both are outcomes of indexing, not throws.
  EXPECT_EQ(m->IndexOrAbsent(ctx, {}).absent, "resolver value is required, but was <nil>");
  EXPECT_EQ(m->IndexOrAbsent(ctx, {{"name", "..."}}).absent,
            "tokenizer did not return usable tokens");

  Json optional = Base();
  optional["mustExist"] = false;
  // A missing value is one empty token, which the exact comparer keys as the empty key.
  EXPECT_EQ(index(*Make(optional), nullptr)->AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"", {""}}}));
  // A strategy without keys gives no index.
  optional["indexTokens"] = 2.0;
  // With "indexTokens" at 2, the single token of "Anna" is too few for a key, and the result is
  // empty although the value exists.
  EXPECT_FALSE(index(*Make(optional), "Anna").has_value());
}

TEST(TokenMatcherTest, ComparerOptionsFromAttributes) {
  // A number as blocking strategy sets nothing; a keyboard limit without "variations" has no
  // effect; a shingle size that is not a number is passed over.
  Json lenient = Base();
  lenient["blockingStrategy"] = 1.0;
  lenient["variationMaxKeyboardTypos"] = "many";
  lenient["variationsPhoneticAlgs"] = 3.0;
  lenient["shingleSize"] = "wide";
  // The same numeric "variationsPhoneticAlgs" is refused in the first case below, where the
  // blocking strategy is "variations": the variation attributes are checked only then.
  EXPECT_EQ(ErrorText([&] { Make(lenient); }), "no error");

  struct Case {
    std::string name;
    Json changes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"phonetic names as a number",
            {{"blockingStrategy", "variations"}, {"variationsPhoneticAlgs", 3.0}},
            "value for attribute key variationsPhoneticAlgs is not a list"},
           {"unknown phonetic name",
            {{"blockingStrategy", "variations"}, {"variationsPhoneticAlgs", {"Cologne"}}},
            "unknown phonetic algorithm Cologne"},
           {"limit of the wrong type",
            {{"blockingStrategy", "variations"}, {"variationMaxKeyboardTypos", true}},
            "invalid type bool for attribute key variationMaxKeyboardTypos"},
           {"plural switch of the wrong type",
            {{"blockingStrategy", "variations"}, {"variationMaxPluralSingular", "yes"}},
            "invalid type string for attribute key variationMaxPluralSingular"},
           {"negative shingle size",
            {{"shingleSize", -2.0}},
            "shingle size (-2) must not be negative"},
           {"unknown strategy", {{"strategy", "all"}}, "unknown token matcher strategy all"},
           {"unknown index strategy",
            {{"indexStrategy", "Categories"}},
            "unknown token index strategy Categories"},
           {"strategy attribute",
            {{"strategy", "minimum"}, {"min", "x"}},
            "invalid number \"x\": invalid syntax"},
           {"unknown tokenizer", {{"tokenizerID", "t9"}}, "invalid tokenizer t9"},
           {"unknown comparer", {{"comparerID", "c9"}}, "invalid comparer c9"},
           {"unknown resolver", {{"resolverID", "r9"}}, "invalid resolver r9"},
       }) {
    // Each case starts from a fresh valid set and overwrites only its own keys, so the error can
    // come from nothing else.
    Json attributes = Base();
    for (const auto& [key, value] : c.changes.items()) attributes[key] = value;
    EXPECT_EQ(ErrorText([&] { Make(attributes); }), c.error) << c.name;
  }
}

}  // namespace
}  // namespace ozt::matcher::token

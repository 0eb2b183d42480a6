/*
 * Runs the strategies through the map of constructors, as the token matcher does. Make builds a
 * strategy from JSON attributes against two small in-memory reference lists, and the tests check
 * whether it accepts a pair of token lists or which error text its construction gives. Most cases
 * use the exact comparer; Counting replaces it where partial scores or the number of comparer
 * calls matter. Make creates the lists anew on each call, so the tests share no state.
 */
#include "ozt/matcher/token/matcher_strategy.h"

#include <gtest/gtest.h>

#include "ozt/comparer/exact/exact.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::token {
namespace {

using Json = platform::json::Json;

// Weights of a token-frequency list with max 10.
config::RefListProvider Lists() {
  // The weight 0 of rare lets WorkedExamples check that a zero weight is replaced by the max of
  // 10.
  const Json list = {{"id", "weights"},
                     {"meta",
                      {{"header",
                        {{{"type", "token"}},
                         {{"type", "tokenfrequencyweight"}, {"attributes", {{"max", 10}}}}}}}},
                     {"rows", Json::array({Json::array({"main", 1}), Json::array({"street", 2}),
                                           Json::array({"rare", 0})})}};
  // A max of 0 leaves no usable weight for unlisted tokens, so ConstructionErrors expects a
  // weighted strategy on this list to fail.
  const Json zero = {
      {"id", "zero"},
      {"meta",
       {{"header",
         {{{"type", "token"}}, {{"type", "tokenfrequencyweight"}, {"attributes", {{"max", 0}}}}}}}},
      {"rows", Json::array({Json::array({"a", 1})})}};
  return config::CreateRefListProvider(
      platform::context::Context::Background(),
      {config::DecodeReferenceListConfig(list), config::DecodeReferenceListConfig(zero)}, nullptr);
}

std::shared_ptr<const MatcherStrategy> Make(const std::string& name, const Json& attributes) {
  // A name missing from the map makes at throw std::out_of_range, so a misspelled strategy in a
  // case cannot pass unnoticed.
  return MatcherStrategies().at(name)(Lists(), config::Attributes(attributes));
}

// Counts its calls; scores equal tokens 100, tokens with the same first byte 50, others 0.
class Counting : public comparer::Comparer {
 public:
  uint8_t Compare(const std::string& a, const std::string& b) const override {
    ++calls;
    if (a == b) return 100;
    // Bytes are compared, not characters: two tokens whose first UTF-8 characters differ but share
    // a lead byte also score 50.
    return !a.empty() && !b.empty() && a[0] == b[0] ? 50 : 0;
  }
  std::vector<index::Key> Index(const platform::context::Context&, const std::string&,
                                const std::vector<comparer::Option>&) const override {
    return {};
  }
  // Mutable because Compare is const; the count is not synchronised, so use one object from one
  // thread.
  mutable int calls = 0;
};

TEST(MatcherStrategyTest, WorkedExamples) {
  // One leftover token is allowed in all. {alpha} against {alpha, beta} leaves only beta and
  // passes; {alpha, gamma} against {alpha, beta} leaves one token on each side, which this mode
  // refuses.
  const Json overlap_all = {{"maxAdditionalTokens", 1.0},
                            {"maxProcessableTokens", 5.0},
                            {"mode", "includesAllOther"},
                            {"removeDuplicateTokens", false}};
  // Two leftovers are allowed, on either side. {alpha, gamma} against {alpha, beta} leaves gamma
  // and beta, total 2, and has one match, so it passes; {gamma} against {beta} also leaves 2 but
  // has no match.
  const Json overlap_common = {{"maxAdditionalTokens", 2.0},
                               {"maxProcessableTokens", 5.0},
                               {"mode", "atLeastOneCommon"},
                               {"removeDuplicateTokens", false}};
  // At 0.5 the last case below passes because rare carries 10 + 10 of a total weight of 11 + 20,
  // about 0.65.
  const Json weighted = {{"threshold", 0.5}, {"referenceListID", "weights"}};
  struct Case {
    std::string strategy;
    Json attributes;
    Tokens tokens1, tokens2;
    bool accept;
  };
  const auto exact = comparer::exact::NewComparer();
  // The first case shows counting with repetition: one alpha against two alphas makes two matching
  // pairs and reaches min 2.
  for (const Case& c : std::vector<Case>{
           {"minimum", {{"min", 2.0}}, {"alpha"}, {"alpha", "alpha"}, true},
           {"minimum", {{"min", 2.0}}, {"alpha"}, {"alpha", "beta"}, false},
           {"minimum", {{"min", 0.0}}, {"alpha"}, {"alpha"}, false},
           {"ordered", Json::object(), {"alpha", "beta"}, {"beta", "alpha"}, false},
           {"ordered", Json::object(), {"alpha"}, {"alpha", "beta"}, false},
           {"ordered", Json::object(), {"alpha", "beta"}, {"alpha", "beta"}, true},
           {"ordered", Json::object(), {}, {}, true},
           {"overlap", overlap_all, {"alpha"}, {"alpha", "beta"}, true},
           {"overlap", overlap_all, {"alpha", "gamma"}, {"alpha", "beta"}, false},
           {"overlap", overlap_all, {}, {"beta"}, true},  // no common token needed
           {"overlap", overlap_all, {"b", "a", "c"}, {"c", "b", "a"}, true},  // any arrangement
           {"overlap", overlap_common, {"alpha", "gamma"}, {"alpha", "beta"}, true},
           {"overlap", overlap_common, {"gamma"}, {"beta"}, false},
           {"ratio", {{"ratio", 0.3}}, {"alpha", "beta"}, {"alpha", "gamma"}, true},  // 1/3
           {"ratio", {{"ratio", 0.34}}, {"alpha", "beta"}, {"alpha", "gamma"}, false},
           {"ratio", {{"ratio", 0.0}}, {"alpha"}, {"beta"}, false},  // no matching pair at all
           {"weighted", weighted, {}, {"main"}, false},
           {"weighted", {{"threshold", 0.0}, {"referenceListID", "weights"}}, {"x"}, {"y"}, true},
           // main (1) and street (2) match, unlisted north takes the max 10: 6 of 16.
           {"weighted", weighted, {"main", "street"}, {"main", "street", "north"}, false},
           {"weighted",
            {{"threshold", 0.3}, {"referenceListID", "weights"}},
            {"main", "street"},
            {"main", "street", "north"},
            true},
           // A weight of 0 counts as the max: rare weighs 10 on both sides.
           {"weighted", weighted, {"rare", "main"}, {"rare", "x"}, true},
       }) {
    // All cases share this assertion, so the message has to identify the one that failed.
    EXPECT_EQ(Make(c.strategy, c.attributes)->Matches(*exact, c.tokens1, c.tokens2), c.accept)
        << c.strategy << " " << c.attributes << " " << ::testing::PrintToString(c.tokens1)
        << " against " << ::testing::PrintToString(c.tokens2);
  }
}

TEST(MatcherStrategyTest, WeightedDistanceAndFirstRune) {
  // Same tokens, swapped positions: each pair is one place apart in lists of two, so f = 0.875.
  const auto exact = comparer::exact::NewComparer();
  // Neither x nor y is on the list, so all four tokens weigh the same 10 and only the distance
  // lowers the result.
  auto at = [&](double threshold) {
    return Make("weighted", {{"threshold", threshold}, {"referenceListID", "weights"}})
        ->Matches(*exact, {"x", "y"}, {"y", "x"});
  };
  // 0.875 has an exact binary form, so the boundary itself can be tested: a share equal to the
  // threshold is accepted.
  EXPECT_TRUE(at(0.875));
  EXPECT_FALSE(at(0.876));
  Counting counting;
  auto first_rune =
      Make("weighted",
           {{"threshold", 0.2}, {"referenceListID", "weights"}, {"firstRuneMustMatch", true}});
  // Counting would score this pair 0 as well, so the refusal alone cannot show that the first-rune
  // check made it; the call count does.
  EXPECT_FALSE(first_rune->Matches(counting, {"bob"}, {"rob"}));
  EXPECT_EQ(counting.calls, 0);  // refused without asking the comparer
  // Different tokens with the same first byte score 50, enough for the threshold of 0.2.
  EXPECT_TRUE(first_rune->Matches(counting, {"bob"}, {"bab"}));
  EXPECT_EQ(counting.calls, 1);
}

TEST(MatcherStrategyTest, OverlapLimits) {
  const auto exact = comparer::exact::NewComparer();
  auto overlap = [](bool dedup) {
    return Make("overlap", {{"maxAdditionalTokens", 1.0},
                            {"maxProcessableTokens", 3.0},
                            {"mode", "includesAllOther"},
                            {"removeDuplicateTokens", dedup}});
  };
  // Four tokens, three of them distinct: over the limit of 3 unless duplicates are removed first.
  const Tokens four = {"a", "b", "a", "c"};
  try {
    overlap(false)->Matches(*exact, four, {"a"});
    // Reached only when nothing was thrown; without it a missing error would pass silently.
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(),
              "number of unique tokens (4) exceeds the configured max processable tokens (3)");
  }
  EXPECT_FALSE(overlap(true)->Matches(*exact, four, {"a"}));  // three distinct: b and c left over
  // Both sides shrink to a, b and c, so the repeated c costs nothing and no token is left over.
  EXPECT_TRUE(overlap(true)->Matches(*exact, four, {"a", "b", "c", "c"}));
}

TEST(MatcherStrategyTest, ConstructionErrors) {
  struct Case {
    std::string strategy;
    Json attributes;
    std::string error;
  };
  const Json overlap = {{"maxAdditionalTokens", 1.0},
                        {"maxProcessableTokens", 2.0},
                        {"mode", "includesAllOther"},
                        {"removeDuplicateTokens", false}};
  // Copies the valid attributes and replaces one key, so that a case fails on that key alone.
  auto with = [&](const char* key, Json value) {
    Json a = overlap;
    a[key] = std::move(value);
    return a;
  };
  // The 0.9 case reports (0) because the number is read as an integer, dropping its fraction,
  // before the range check.
  for (const Case& c : std::vector<Case>{
           {"minimum", Json::object(), "value for attribute key min does not exist"},
           {"ratio", {{"ratio", "x"}}, "invalid number \"x\": invalid syntax"},
           {"overlap", with("maxAdditionalTokens", 0.9),
            "max additional tokens (0) must be at least (1)"},
           {"overlap", with("maxProcessableTokens", 1.0),
            "max processable tokens (1) must be at least (2)"},
           {"overlap", with("mode", "all"), "unknown mode all"},
           {"overlap", with("removeDuplicateTokens", "true"),
            "invalid type string for attribute key removeDuplicateTokens"},
           {"weighted",
            {{"threshold", 1.5}, {"referenceListID", "weights"}},
            "threshold (1.5) must be in range (0, 1]"},
           {"weighted",
            {{"threshold", -0.1}, {"referenceListID", "weights"}},
            "threshold (-0.1) must be in range (0, 1]"},
           {"weighted",
            {{"threshold", 0.5}, {"referenceListID", "nope"}},
            "invalid reference list nope"},
           {"weighted",
            {{"threshold", 0.5}, {"referenceListID", "zero"}},
            "max weight (0) must be more than (0)"},
       }) {
    try {
      // The result is dropped because construction itself must throw; an exception of another type
      // is not caught below and fails the test.
      Make(c.strategy, c.attributes);
      ADD_FAILURE() << "no error for " << c.strategy << " " << c.attributes;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(e.Text(), c.error) << c.strategy;
    }
  }
}

}  // namespace
}  // namespace ozt::matcher::token

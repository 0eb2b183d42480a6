/*
 * Checks FrequencyDistribution and Matrix against small hand-written edge lists, comparing each
 * whole result with literal expected entries. An edge is one string: two record names and a rule,
 * joined by colons.
 */
#include "insights/edge/edge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace insights::edge {
namespace {

using Entries = std::vector<FrequencyDistributionEntry>;

TEST(FrequencyDistributionTest, CountsRulesAndOrdersByShare) {
  const std::vector<std::string> edges = {"a:b:R1", "b:a:R1", "a:c:R2"};
  // "b:a:R1" counts for R1 just as "a:b:R1" does, so R1 holds 2 of the 3 edges and R2 holds 1.
  const FrequencyDistributionEntry r1{"R1", 2, 2.0 / 3}, r2{"R2", 1, 1.0 / 3};
  struct Case {
    // -1 sets no limit, 0 gives an empty list, and a limit above the number of rules (5 for two
    // rules) gives them all.
    int64_t top;
    bool asc;
    Entries want;
  } cases[] = {
      {-1, false, {r1, r2}}, {-1, true, {r2, r1}}, {1, false, {r1}},
      {2, true, {r2, r1}},   {5, true, {r2, r1}},  {0, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FrequencyDistribution(edges, c.top, c.asc), c.want) << c.top << " " << c.asc;
  }
  EXPECT_EQ(FrequencyDistribution({}, -1, true), Entries{});
}

TEST(FrequencyDistributionTest, RuleIDsMayHoldColonsAndShortEdgesDoNotCrash) {
  // The rule is all that follows the second colon, here "g:R1". "a:b" and "x" have no such part
  // and are counted together under the empty rule, so both entries hold 2 of 4 edges.
  EXPECT_EQ(FrequencyDistribution({"a:b:g:R1", "a:b:g:R1", "a:b", "x"}, -1, false),
            (Entries{{"g:R1", 2, 0.5}, {"", 2, 0.5}}));
}

TEST(MatrixTest, PairsEdgesAndDuplicatesWithEveryLinkInUse) {
  const std::vector<std::string> edges = {"a:b:R1", "b:a:R2"};
  const std::map<std::string, std::vector<std::string>> dups = {{"g:a", {"c"}}};
  using L = std::map<std::string, bool>;

  EXPECT_EQ(Matrix(edges, dups, std::nullopt),
            (std::vector<MatrixEntry>{
                {"a", "b", L{{"R1", true}, {"R2", true}, {"g:duplicate", false}}},
                {"a", "c", L{{"R1", false}, {"R2", false}, {"g:duplicate", true}}},
            }));
  // Naming R1 also removes the a-c pair, whose one link in use is the duplicate link.
  EXPECT_EQ(Matrix(edges, dups, std::vector<std::string>{"R1"}),
            (std::vector<MatrixEntry>{{"a", "b", L{{"R1", true}}}}));
  // An empty rule list selects nothing, unlike nullopt, which selects every rule.
  EXPECT_EQ(Matrix(edges, dups, std::vector<std::string>{}), std::vector<MatrixEntry>{});
  // The empty group's duplicates link as "duplicate"; without edges only duplicate pairs remain,
  // the original on either side of the pair.
  EXPECT_EQ(Matrix({}, {{"m", {"b", "n"}}}, std::nullopt),
            (std::vector<MatrixEntry>{{"b", "m", L{{"duplicate", true}}},
                                      {"m", "n", L{{"duplicate", true}}}}));
}

}  // namespace
}  // namespace insights::edge

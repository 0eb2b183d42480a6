/*
 * Checks that grouping loses nothing and that edits stay confined to the reference they name.
 * Results are mostly compared through ToHits, which hides group numbers and groups left without
 * references.
 */
#include "ozt/hit_groups.h"

#include <gtest/gtest.h>

namespace ozt {
namespace {

TEST(HitGroupsTest, GroupsRecordsWithEqualRulesAndKeepsTheirOrder) {
  const Hits hits = {{"a", {{"email", 90}, {"name", 80}}},
                     {"b:2", {{"email", 90}, {"name", 80}}},
                     {"c", {{"email", 90}}},
                     {"d", {{"email", 90}, {"name", 80}}}};
  const HitGroups grouped = HitGroups::FromHits(hits);
  EXPECT_EQ(grouped.size(), 4u);
  // a, b:2 and d share one group; c lacks the name rule and needs its own.
  EXPECT_EQ(grouped.GroupCount(), 2u);
  EXPECT_EQ(grouped.GroupOf(0), grouped.GroupOf(3));
  EXPECT_NE(grouped.GroupOf(0), grouped.GroupOf(2));
  EXPECT_EQ(grouped.Reference(1), "b:2");
  EXPECT_EQ(grouped.RulesOf(1), (HitGroups::RuleScores{{"email", 90}, {"name", 80}}));
  EXPECT_EQ(grouped.ToHits(), hits);
  EXPECT_TRUE(HitGroups::FromHits({}).empty());
}

TEST(HitGroupsTest, SetAndEraseIfKeepTheOrderAndTheOtherRecords) {
  HitGroups grouped =
      HitGroups::FromHits({{"b", {{"name", 80}}}, {"d", {{"name", 80}}}, {"f", {{"name", 70}}}});
  // A new reference goes to its place; a rule of a reference in a shared group changes that
  // reference alone; a rule already held takes the new score.
  grouped.Set("a", "STATIC", 100);
  // Until now d shares a group with b, so b must keep its single rule. "STATIC" sorts before
  // "name" because uppercase bytes are lower.
  grouped.Set("d", "STATIC", 100);
  grouped.Set("f", "name", 60);
  EXPECT_EQ(grouped.ToHits(), (Hits{{"a", {{"STATIC", 100}}},
                                    {"b", {{"name", 80}}},
                                    {"d", {{"STATIC", 100}, {"name", 80}}},
                                    {"f", {{"name", 60}}}}));
  // Drops the first and third of four, so b and f must move up with their group numbers.
  EXPECT_EQ(grouped.EraseIf([](const std::string& r) { return r == "a" || r == "d"; }), 2u);
  EXPECT_EQ(grouped.ToHits(), (Hits{{"b", {{"name", 80}}}, {"f", {{"name", 60}}}}));
  EXPECT_EQ(grouped.EraseIf([](const std::string&) { return true; }), 2u);
  EXPECT_TRUE(grouped.empty());
}

}  // namespace
}  // namespace ozt

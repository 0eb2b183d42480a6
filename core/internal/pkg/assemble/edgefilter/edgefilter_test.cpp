/*
 * Checks the two predicates alone and joined, then the order and content of a filtered list.
 */
#include "core/internal/pkg/assemble/edgefilter/edgefilter.h"

#include <gtest/gtest.h>

namespace core::assemble::edgefilter {
namespace {

std::shared_ptr<const model::Entity> EntityWithID(std::string id) {
  auto entity = std::make_shared<model::Entity>();
  entity->ID = std::move(id);
  return entity;
}

// Each row lists the expected answer of both predicates, and the joined filter must equal their
// logical or. The STATIC row with one entity at both ends shows why they are joined: NonDuplicates
// alone would drop that edge. The lower-case "static" row shows that the rule name is compared
// exactly.
TEST(EdgeFilterTest, StaticAndNonDuplicatesDecideTogether) {
  auto e1 = EntityWithID("E");
  auto e1_again = EntityWithID("E");  // another object with the same ID counts as the same entity
  auto e2 = EntityWithID("F");
  struct Case {
    graph::EdgePtr edge;
    bool is_static;
    bool non_duplicates;
  } cases[] = {
      {graph::cbgc::NewEdge("a", "b", "byName", 90), false, true},  // a plain edge always passes
      {NewExtendedEdge("a", "b", "byName", 90, nullptr, nullptr), false, true},
      {NewExtendedEdge("a", "b", "byName", 90, e1, nullptr), false, true},
      {NewExtendedEdge("a", "b", "byName", 90, e1, e2), false, true},
      {NewExtendedEdge("a", "b", "byName", 90, e1, e1_again), false, false},
      {NewExtendedEdge("a", "b", "STATIC", 100, e1, e1), true, false},
      {NewExtendedEdge("a", "b", "static", 100, nullptr, nullptr), false, true},
  };
  Filter keep = Any({Static, NonDuplicates});
  for (const Case& c : cases) {
    auto [a, b, rule] = c.edge->ABR();
    SCOPED_TRACE(rule);
    EXPECT_EQ(Static(*c.edge), c.is_static);
    EXPECT_EQ(NonDuplicates(*c.edge), c.non_duplicates);
    EXPECT_EQ(keep(*c.edge), c.is_static || c.non_duplicates);
  }
}

TEST(EdgeFilterTest, FilterEdgesKeepsOrderAndExtendedEdgeReportsItsEdge) {
  auto e = EntityWithID("E");
  // This edge and the last one share ends and entity and differ in rule and score; the rule alone
  // decides that one goes and the other stays.
  auto dropped = NewExtendedEdge("c", "d", "byEmail", 80, e, e);
  // The ends are given as b, a on purpose: an edge must report them as given, without sorting.
  auto first = NewExtendedEdge("b", "a", "byName", 70, e, nullptr);
  auto last = NewExtendedEdge("c", "d", "STATIC", 100, e, e);
  graph::EdgeList kept = FilterEdges({first, dropped, last}, Any({Static, NonDuplicates}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], first);
  EXPECT_EQ(kept[1], last);
  EXPECT_EQ(first->ABR(),
            std::make_tuple(std::string("b"), std::string("a"), std::string("byName")));
  EXPECT_EQ(first->Score(), 70);
  EXPECT_TRUE(FilterEdges({first}, Any({})).empty());  // no filter keeps nothing
}

}  // namespace
}  // namespace core::assemble::edgefilter

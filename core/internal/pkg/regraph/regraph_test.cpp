/*
 * Runs Regraph over small in-memory entities and checks which parts come back, under which IDs,
 * and what is left of the hits. The helpers build an entity from records that carry their own keep
 * flag, so one filter condition decides what is dropped and the edge list decides where the graph
 * falls apart. Regraph changes entities and hits in place, so each test builds its own. Calls that
 * pass no hits also ask for missed entities wherever they expect parts back.
 */
#include "core/internal/pkg/regraph/regraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/pkg/model/header.h"
#include "ozt/engine.h"
#include "platform/errors/errors.h"

namespace core::regraph {
namespace {

using platform::json::Json;
using plugin_api::Record;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The path is relative, so the tests must run from the directory that holds testdata. The engine
// built from that file supplies the rule sets that Regraph takes from the store.
std::shared_ptr<client::Store> StoreWithEngine() {
  std::ifstream in("testdata/rules.json");
  std::shared_ptr<const ozt::Engine> engine =
      ozt::NewEngine(platform::context::Context::Background(), in);
  return client::NewStore({client::WithOZTEngine(engine)});
}

// A record whose data says whether a filter keeps it.
Record R(const std::string& id, int64_t version = 0, bool keep = true) {
  // The flag lives in the record's data, where the condition from KeepMarked looks it up by path.
  Record r{.ID = id, .Data = {{"keep", keep}}, .Meta = std::nullopt};
  // Version 0 leaves Meta absent, which covers the rule that a record without meta counts as
  // version 0. Its node reference is then the bare ID, such as "A", while version 1 of the same
  // record gives "A:1".
  if (version != 0) {
    r.Meta.emplace();
    r.Meta->Version = version;
  }
  return r;
}

// An entity over the records, linked pair by pair by the edges given as node references.
std::shared_ptr<model::Entity> E(const std::string& id, std::vector<Record> records,
                                 const std::vector<std::pair<std::string, std::string>>& edges) {
  auto entity = std::make_shared<model::Entity>();
  entity->ID = id;
  entity->Header = model::NewEntityHeader();
  std::vector<std::string> nodes;
  // The references must be collected before the records are moved into the entity at the end, as
  // the moved-from vector can no longer be relied on.
  for (const Record& r : records) nodes.push_back(r.IDWithVersion());
  entity->Header->AddNodes(nodes);
  // Every edge carries the same rule and score, so the tests differ only in the shape of the
  // graph.
  for (const auto& [a, b] : edges) entity->Header->AddEdge(a, b, "byName", 90);
  entity->Records = std::move(records);
  return entity;
}

plugin_api::FilterCondition KeepMarked() {
  plugin_api::FilterCondition c;
  c.Path = "keep";
  c.Equals = Json(true);
  return c;
}

// The records' own order is kept, so an ElementsAre check on the result also proves that filtering
// and splitting do not reorder them.
std::vector<std::string> RecordIDs(const model::Entity& entity) {
  std::vector<std::string> ids;
  for (const Record& r : entity.Records) ids.push_back(r.IDWithVersion());
  return ids;
}

// Sorted, so that the checks do not depend on the order in which the header lists its nodes.
std::vector<std::string> Nodes(const model::Entity& entity) {
  std::vector<std::string> nodes = entity.Header->Nodes();
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

class RegraphTest : public ::testing::Test {
 protected:
  std::shared_ptr<client::Store> store_ = StoreWithEngine();
};

TEST_F(RegraphTest, WithoutOptionsNothingIsRecalculated) {
  // A graph in two pieces stays one entity.
  auto entity = E("e", {R("a"), R("b"), R("c")}, {{"a", "b"}});
  // The hit sits on the unlinked record. Were the graph split here, "c" would come back as a part
  // of its own and the pointer comparison below would fail.
  ozt::Hits hits = {{"c", {{"byName", 80}}}};
  model::EntityList out = Regraph({entity}, &hits, *store_, {});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], entity);
  EXPECT_EQ(entity->Header->NodeCount(), 3u);
}

TEST_F(RegraphTest, FilterKeepingEveryRecordKeepsTheEntityWhole) {
  auto entity = E("e", {R("a"), R("b")}, {{"a", "b"}});
  // Without hits, a part is answered only because missed entities are kept, hence the second
  // option.
  model::EntityList out = Regraph({entity}, nullptr, *store_,
                                  {WithRecordFilter({KeepMarked()}), WithKeepMissedEntities()});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->ID, "e");
  EXPECT_THAT(RecordIDs(*out[0]), ElementsAre("a", "b"));
}

// a1-a2-a3 -L- b1-b2 -M- c1: dropping L and M leaves three parts.
std::shared_ptr<model::Entity> Chain() {
  // The records are listed out of chain order, so a part has to be gathered by its links and not
  // by neighbouring positions. The parts left have 3, 2 and 1 nodes; with no two of equal size,
  // largest first gives exactly one order.
  return E(
      "e",
      {R("a1"), R("L", 0, false), R("b1"), R("a2"), R("M", 0, false), R("c1"), R("a3"), R("b2")},
      {{"a1", "a2"},
       {"a2", "a3"},
       {"a3", "L"},
       {"L", "b1"},
       {"b1", "b2"},
       {"b2", "M"},
       {"M", "c1"}});
}

TEST_F(RegraphTest, FilterSplitsTheEntityIntoNumberedParts) {
  model::EntityList out = Regraph({Chain()}, nullptr, *store_,
                                  {WithRecordFilter({KeepMarked()}), WithKeepMissedEntities()});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0]->ID, "e");
  EXPECT_THAT(RecordIDs(*out[0]), ElementsAre("a1", "a2", "a3"));
  EXPECT_THAT(Nodes(*out[0]), ElementsAre("a1", "a2", "a3"));
  // Numbering starts at 1 with the second largest part, as the largest one keeps the plain entity
  // ID.
  EXPECT_EQ(out[1]->ID, "e:1");
  EXPECT_THAT(RecordIDs(*out[1]), ElementsAre("b1", "b2"));
  EXPECT_THAT(Nodes(*out[1]), ElementsAre("b1", "b2"));
  EXPECT_EQ(out[2]->ID, "e:2");
  EXPECT_THAT(RecordIDs(*out[2]), ElementsAre("c1"));
  EXPECT_TRUE(out[1]->S3Key.empty());
  EXPECT_TRUE(out[1]->Header->ConnectionBans.empty());
}

TEST_F(RegraphTest, SearchesAnswerOnlyPartsWithHits) {
  // One hit is on a kept record of the middle part, the other on a record the filter drops. The
  // part with a1 to a3 and the part with c1 have none.
  ozt::Hits hits = {{"b2", {{"byName", 70}}}, {"L", {{"byName", 100}}}};
  model::EntityList out = Regraph({Chain()}, &hits, *store_, {WithRecordFilter({KeepMarked()})});
  ASSERT_EQ(out.size(), 1u);
  // The part keeps its number although it is the only one answered, so parts are numbered before
  // those without a hit are left out.
  EXPECT_EQ(out[0]->ID, "e:1");
  // The hit of the dropped record is gone with its node.
  EXPECT_THAT(hits, ElementsAre(Pair("b2", ElementsAre(Pair("byName", 70)))));
}

TEST_F(RegraphTest, FilterDroppingEveryRecord) {
  // A function and not a shared entity, because the first call empties the entity it is given and
  // the second needs the records back.
  auto all_dropped = [] { return E("e", {R("a", 0, false), R("b", 0, false)}, {{"a", "b"}}); };
  model::EntityList looked_up =
      Regraph({all_dropped()}, nullptr, *store_,
              {WithRecordFilter({KeepMarked()}), WithKeepMissedEntities()});
  // A look-up still gets the entity, with no records and no nodes, where the search below gets
  // nothing.
  ASSERT_EQ(looked_up.size(), 1u);
  EXPECT_THAT(looked_up[0]->Records, IsEmpty());
  EXPECT_EQ(looked_up[0]->Header->NodeCount(), 0u);

  // The hit goes away with the node of "a", which leaves the emptied entity without any hit.
  ozt::Hits hits = {{"a", {{"byName", 70}}}};
  EXPECT_THAT(Regraph({all_dropped()}, &hits, *store_, {WithRecordFilter({KeepMarked()})}),
              IsEmpty());
}

TEST_F(RegraphTest, HitsOfARemovedDuplicateOriginalMoveToItsSuccessor) {
  // d duplicates the original b; b is the only link between a and c.
  auto entity = E("e", {R("a"), R("b", 0, false), R("c"), R("d")}, {{"a", "b"}, {"b", "c"}});
  // With "b" removed, "d" takes over its place between "a" and "c", so the three remaining nodes
  // stay one entity. Without the duplicate, "a" and "c" would fall apart.
  entity->Header->AddDuplicate("b", "d", "");
  ozt::Hits hits = {{"b", {{"byName", 90}, {"byEmail", 60}}}};
  model::EntityList out = Regraph({entity}, &hits, *store_, {WithRecordFilter({KeepMarked()})});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->ID, "e");
  EXPECT_THAT(Nodes(*out[0]), ElementsAre("a", "c", "d"));
  // Only the search rules of the duplicate group move; the rest leaves with the removed node.
  EXPECT_THAT(hits, ElementsAre(Pair("d", ElementsAre(Pair("byName", 90)))));
}

TEST_F(RegraphTest, VersionFilterDropsOneVersionAndSplitsWhereItLinked) {
  // Both versions of "A" link to "y", but only version 0 links to "x". Dropping version 0 leaves
  // the pair "A:1" and "y", which is larger and keeps the ID "e", and "x" alone as "e:1".
  auto entity = E("e", {R("x"), R("A"), R("A", 1), R("y")},
                  {{"x", "A"}, {"A", "y"}, {"A:1", "y"}, {"A", "A:1"}});
  model::EntityList out =
      Regraph({entity}, nullptr, *store_,
              {WithRecordVersionFilter({{"A", {0}}}), WithKeepMissedEntities()});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]->ID, "e");
  EXPECT_THAT(RecordIDs(*out[0]), ElementsAre("A:1", "y"));
  EXPECT_EQ(out[1]->ID, "e:1");
  EXPECT_THAT(RecordIDs(*out[1]), ElementsAre("x"));
}

TEST_F(RegraphTest, RecordFilterErrorFailsTheCall) {
  plugin_api::FilterCondition bad;
  bad.Path = "keep";
  // An unclosed group is not a valid regular expression. The failure has to reach the caller as a
  // platform error and not end in an unfiltered or empty answer.
  bad.LikeRegex = "(";
  EXPECT_THROW(Regraph({E("e", {R("a")}, {})}, nullptr, *store_, {WithRecordFilter({bad})}),
               platform::errors::Error);
}

}  // namespace
}  // namespace core::regraph

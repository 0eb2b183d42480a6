/*
 * Tests the assembly steps one at a time: target choice, edges, record indexes, connection bans,
 * rectification candidates and the merge tracker. Many tests build their entities in memory with
 * EntityOfNodes, while those that need rule sets take them from the run store of a testing::World.
 * Edges, bans and references are mostly compared as short texts or ID lists whose order counts, so
 * a step that returns the right items in another order fails as well.
 */
#include "core/internal/pkg/assemble/steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/assemble/merge_tracker.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "core/internal/pkg/testworld/world.h"
#include "core/pkg/model/location.h"
#include "platform/uuid/uuid.h"

namespace core::assemble {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The entity gets a header but no file or storage key. The creation text is stored unchecked, so
// tests where time plays no part pass an empty one; the nodes give the record count that breaks
// ties between equal creation times.
std::shared_ptr<model::Entity> EntityOfNodes(std::string id, std::string created,
                                             std::vector<std::string> nodes) {
  auto entity = std::make_shared<model::Entity>();
  entity->ID = std::move(id);
  entity->Header = model::NewEntityHeader();
  entity->Header->Created = std::move(created);
  entity->Header->AddNodes(nodes);
  return entity;
}

// The reason tells apart two bans on the same entity, which is how a test sees whose ban was kept.
api::ConnectionBan Ban(std::string other, std::string reason = "r") {
  return {.Other = std::move(other), .User = "u", .Reason = std::move(reason), .Time = {}};
}

// Candidates are given in list order, and the obsolete ones are expected in the order they lose.
// With equal creation times and 3, 5 and 1 records, B first displaces A and then beats C, which
// gives A, C. A single candidate is never compared, so its creation text "x" need not be a time.
TEST(TargetTest, OldestCandidateWinsThenTheLargest) {
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<model::Entity>> candidates;
    std::string target;
    std::vector<std::string> obsolete;
  } cases[] = {
      {"earlier creation wins",
       {EntityOfNodes("A", "2025-03-02T15:07:42+01:00", {"a"}),
        EntityOfNodes("B", "2025-03-02T15:07:41+01:00", {"b"})},
       "B",
       {"A"}},
      // As text "…41Z" sorts after "…41.5Z"; as instants it is earlier.
      {"whole second before its fraction",
       {EntityOfNodes("A", "2025-03-02T14:07:41.5Z", {"a"}),
        EntityOfNodes("B", "2025-03-02T14:07:41Z", {"b"})},
       "B",
       {"A"}},
      // Another zone offset: 15:07:41+01:00 is 14:07:41Z, before 14:30 UTC.
      {"zone offsets compared as instants",
       {EntityOfNodes("A", "2025-03-02T14:30:00Z", {"a"}),
        EntityOfNodes("B", "2025-03-02T15:07:41+01:00", {"b"})},
       "B",
       {"A"}},
      {"equal creation: most records",
       {EntityOfNodes("A", "2025-03-02T14:07:41Z", {"a1", "a2", "a3"}),
        EntityOfNodes("B", "2025-03-02T14:07:41Z", {"b1", "b2", "b3", "b4", "b5"}),
        EntityOfNodes("C", "2025-03-02T14:07:41Z", {"c1"})},
       "B",
       {"A", "C"}},
      {"equal in both: the first",
       {EntityOfNodes("A", "2025-03-02T14:07:41Z", {"a"}),
        EntityOfNodes("B", "2025-03-02T14:07:41Z", {"b"})},
       "A",
       {"B"}},
      {"single candidate", {EntityOfNodes("A", "x", {})}, "A", {}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message, as all cases share the same two checks.
    SCOPED_TRACE(c.name);
    auto [target, obsolete] =
        SelectEntity(model::EntityList(c.candidates.begin(), c.candidates.end()));
    EXPECT_EQ(target->ID, c.target);
    EXPECT_EQ(obsolete.IDs(), c.obsolete);
  }
}

TEST(TargetTest, NewEntityHasAFreshIDAndTheFirstVersionKey) {
  auto a = CreateEntity(false);
  auto b = CreateEntity(false);
  EXPECT_TRUE(platform::uuid::IsCanonical(a->ID));
  EXPECT_NE(a->ID, b->ID);
  // Parsing the key back checks the ID and version 1 in it without spelling out the key's format.
  EXPECT_EQ(model::ParseEntityLocation(a->S3Key), std::make_pair(a->ID, int64_t{1}));
  EXPECT_EQ(a->Header->NodeCount(), 0u);
  EXPECT_TRUE(a->Lock.empty());
  EXPECT_FALSE(a->File);
}

TEST(EdgesTest, BatchPairsAndOrderedEnds) {
  std::vector<plugin_api::Record> records(3);
  records[0].ID = "c";
  records[1].ID = "b";
  records[1].Meta.emplace();
  // With a version the reference reads "b:2"; the two records without Meta are referred to by
  // their plain IDs.
  records[1].Meta->Version = 2;
  records[2].ID = "a";
  graph::EdgeList edges = StaticEdges(records);
  std::vector<std::string> pairs;
  for (const auto& edge : edges) {
    auto [a, b, rule] = edge->ABR();
    pairs.push_back(a + "-" + b + ":" + rule + ":" + std::to_string(edge->Score()));
  }
  EXPECT_THAT(pairs, ElementsAre("c-b:2:STATIC:100", "c-a:STATIC:100", "b:2-a:STATIC:100"));

  // Added with the lower reference first.
  auto target = EntityOfNodes("T", "", {});
  // Only the ends within an edge are swapped, the edges keep their order: "c-b:2" is stored as
  // "b:2-c", then "c-a" as "a-c" and "b:2-a" as "a-b:2".
  AddAllEdges(*target, edges);
  std::vector<std::string> stored;
  for (const auto& edge : target->Header->Edges()) {
    auto [a, b, rule] = edge->ABR();
    stored.push_back(a + "-" + b);
  }
  EXPECT_THAT(stored, ElementsAre("b:2-c", "a-c", "a-b:2"));
}

// A batch's records as "a-b:rule:score[:a's entity,b's entity]" of their pairs' link edges.
std::vector<std::string> BatchLinks(Participants& p) {
  testing::World world;
  std::vector<std::string> out;
  for (const graph::EdgePtr& edge :
       RecordsEdges(testing::Ctx(), world.RunStore()->mutation_rule_set_groups, p)) {
    auto [a, b, rule] = edge->ABR();
    // A cast to a reference throws std::bad_cast for an edge of another type, so such an edge
    // fails the test instead of being passed over.
    const auto& extended = dynamic_cast<const edgefilter::ExtendedEdge&>(*edge);
    std::string text = a + "-" + b + ":" + rule + ":" + std::to_string(edge->Score());
    // The entity part is added only when at least one end duplicates a stored record. An end that
    // does not leaves its side empty: ":,S" means that only b has an original, held by S.
    if (extended.ADuplicateOf() || extended.BDuplicateOf()) {
      text += ":" + (extended.ADuplicateOf() ? extended.ADuplicateOf()->ID : "") + "," +
              (extended.BDuplicateOf() ? extended.BDuplicateOf()->ID : "");
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(EdgesTest, BatchRecordsLinkPairByPair) {
  using testing::Person;
  using testing::Rec;
  // r2 shares its name with r1, r3 its email with r1, and r5 both with r1; r4 shares nothing and
  // so appears in no edge. The pair r1 and r5 therefore gives two edges, one for each rule.
  Participants p;
  p.Records = {Rec("r1", Person("Anna", "Smith", "a@x")), Rec("r2", Person("Anna", "Smith", "b@x")),
               Rec("r3", Person("Bob", "Jones", "a@x")), Rec("r4", Person("Eve", "Stone", "e@x")),
               Rec("r5", Person("Anna", "Smith", "a@x"))};
  // The version becomes part of the reference, so the edges name this record "r3:3".
  p.Records[2].Meta->Version = 3;
  // Each later record's pairs in the order of the earlier records, each pair's rules by ID.
  EXPECT_THAT(BatchLinks(p),
              ElementsAre("r1-r2:byName:100", "r1-r3:3:byEmail:100", "r1-r5:byEmail:100",
                          "r1-r5:byName:100", "r2-r5:byName:100", "r3:3-r5:byEmail:100"));

  // A record that duplicates an earlier one of the batch (a duplicate hit, no stored original)
  // links only to the records that duplicate a stored one, which carry their original's entity.
  auto stored = EntityOfNodes("S", "", {"s1"});
  // The positions follow p.Records: r2 at position 1 duplicates a record stored in S, while the
  // others, r5 at position 4 among them, have no stored original.
  p.DuplicatesOf["default"] = {nullptr, stored, nullptr, nullptr, nullptr};
  // Only r5 has a duplicate hit, on r1 of the same batch. It loses its links to r1 and r3 and
  // keeps the one to r2, so the six edges above shrink to three.
  p.DuplicateHits["default"] = {{}, {}, {}, {}, {{"r1", {{"byEmail", 100}}}}};
  EXPECT_THAT(BatchLinks(p),
              ElementsAre("r1-r2:byName:100:,S", "r1-r3:3:byEmail:100", "r2-r5:byName:100:S,"));
}

// A record's index is made once per rule set, or taken as made before the event was queued.
TEST(ParticipantsTest, RecordIndexesAreMadeOnceOrTakenFromTheEvent) {
  testing::World world;
  std::shared_ptr<client::Store> store = world.RunStore();
  const client::RuleSetGroup& rules = store->mutation_rule_set_groups.at("default");
  auto event = plugin_api::dispatcher::NewAssembleEvent(
      {testing::Rec("r1", testing::Person("Anna", "Smith", "a@x")),
       testing::Rec("r2", testing::Person("Bob", "Jones", "b@x"))});
  // Made while both records still carry the version they were submitted with, and handed to
  // IndexOf through the context.
  auto made = preindex::Indexes::Make(testing::Ctx(), event.Payload, {rules.Link});
  const Context ctx = preindex::WithIndexes(testing::Ctx(), made);
  Participants p;
  p.Records = event.Records();
  p.Records[1].Meta->Version = 2;  // raised since: indexed anew

  matchable::RecordInput first = matchable::Record(p.Records[0]);
  // Compares addresses, not contents: the prepared index itself must be used, not an equal one
  // made again.
  EXPECT_EQ(&p.IndexOf(ctx, 0, rules.Link), made->Find(rules.Link, first));
  const ozt::index::Index& raised = p.IndexOf(ctx, 1, rules.Link);
  // The same address on the second call shows that the index made for the raised record is kept.
  EXPECT_EQ(&p.IndexOf(ctx, 1, rules.Link), &raised);
  matchable::RecordInput second = matchable::Record(p.Records[1]);
  EXPECT_EQ(raised, rules.Link.Index(ctx, second));
  // Without this check, two empty indexes would satisfy the comparison above.
  EXPECT_FALSE(raised.empty());
}

TEST(BansTest, EarlierCandidateBanDropsTheBatch) {
  auto a = EntityOfNodes("A", "", {});
  auto b = EntityOfNodes("B", "", {});
  auto c = EntityOfNodes("C", "", {});
  std::vector<plugin_api::Record> records(1);
  // C comes after A in the list, so its ban on A is not looked at and the batch may connect.
  c->Header->ConnectionBans = {Ban("A")};  // only the earlier entity's bans count for a pair
  EXPECT_TRUE(EnsureAllowedToConnect({a, b, c}, records));
  // X is not among the matches and does no harm; the ban on C, a later match, is what refuses the
  // batch.
  a->Header->ConnectionBans = {Ban("X"), Ban("C")};
  EXPECT_FALSE(EnsureAllowedToConnect({a, b, c}, records));
  // A alone forms no pair, so its bans have nothing to refuse.
  EXPECT_TRUE(EnsureAllowedToConnect({a}, records));
}

TEST(BansTest, BansOnMergedEntitiesMoveToTheTarget) {
  auto target = EntityOfNodes("T", "", {});
  target->Header->ConnectionBans = {Ban("X", "own")};
  auto obsolete = EntityOfNodes("O", "", {});
  // X is banned by the target already and Y is listed twice, so just the first ban on Y may move
  // over.
  obsolete->Header->ConnectionBans = {Ban("X", "theirs"), Ban("Y"), Ban("Y", "again")};
  auto x = EntityOfNodes("X", "", {});
  // The ban on O is to become one on T although T is banned already: the rewrite replaces in place
  // and does not merge equal bans, hence T, Z, T.
  x->Header->ConnectionBans = {Ban("O"), Ban("Z"), Ban("T")};
  auto z = EntityOfNodes("Z", "", {});
  z->Header->ConnectionBans = {Ban("Q")};

  model::EntityList updated = RewriteConnectionBan(*target, {obsolete}, {x, z});
  // Z bans neither O nor any other obsolete entity, so it is not reported as changed.
  EXPECT_EQ(updated.IDs(), std::vector<std::string>{"X"});
  EXPECT_EQ(x->Header->ConnectionBans.IDs(), (std::vector<std::string>{"T", "Z", "T"}));
  EXPECT_EQ(target->Header->ConnectionBans.IDs(), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(target->Header->ConnectionBans[0].Reason, "own");
  EXPECT_EQ(obsolete->Header->ConnectionBans.size(), 3u);  // the obsolete entity is left as is

  // Nothing merged away: nothing changes.
  EXPECT_THAT(RewriteConnectionBan(*target, {}, {x}), IsEmpty());
}

TEST(RectificationTest, CandidatesAreDistinctSortedAndOutsideTheBatch) {
  std::vector<plugin_api::Record> records(2);
  records[0].ID = "x";
  records[1].ID = "y";
  // "x:1" and "y" go because the batch holds x and y, and the repeated "q:2" is left once.
  EXPECT_THAT(SelectRectificationCandidates({"q:2", "x:1", "b", "q:2", "a:3", "y"}, records),
              ElementsAre("a:3", "b", "q:2"));

  auto target = EntityOfNodes("T", "", {});
  // Already pending, so the candidate b must be neither returned nor added again.
  target->Header->PendingUpdates = {"b"};
  std::vector<plugin_api::Record> candidates(2);
  candidates[0].ID = "b";
  candidates[1].ID = "q";
  candidates[1].Meta.emplace();
  candidates[1].Meta->Version = 2;
  std::vector<plugin_api::Record> kept = FilterRectificationCandidates(*target, candidates);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].ID, "q");
  // The new entry carries the version, "q:2", and goes after the one that was there.
  EXPECT_THAT(target->Header->PendingUpdates, ElementsAre("b", "q:2"));
}

TEST(MergeTrackerTest, SaveCommandNeedsATrackedMerge) {
  MergeTracker tracker;
  // Before a merge is tracked there is no command to take, and asking for one throws.
  EXPECT_THROW(tracker.TakeSaveEntityCommand(), platform::errors::Error);
  auto target = EntityOfNodes("T", "", {});
  tracker.Track(Context::Background(), target, {target}, {});
  EXPECT_EQ(tracker.TakeSaveEntityCommand()->TypeName(), "SAVE_ENTITY");
}

}  // namespace
}  // namespace core::assemble

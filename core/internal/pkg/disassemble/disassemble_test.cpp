/*
 * Runs disassembly attempts against an in-test world and checks what they leave in entity graphs,
 * record rows, connection bans, events, stored plans and locks. Most tests submit records to build
 * an entity, drain the streams so that setup events don't count, run one or more attempts through
 * World::Disassemble, then read the world back. Records are built to link either by a shared name
 * or only by being submitted together, which decides where a graph falls apart. The closing check
 * for locked entity rows matters as much as the result, since a leftover lock would block later
 * runs.
 */
#include "core/internal/pkg/disassemble/disassemble.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/execution/commands/notify_commands.h"
#include "core/internal/pkg/testworld/world.h"
#include "core/pkg/e/e.h"

namespace core::disassemble {
namespace {

using assemble::testing::Ctx;
using assemble::testing::Person;
using assemble::testing::Rec;
using platform::json::Json;
using plugin_api::dispatcher::DisassembleEdge;
using plugin_api::dispatcher::DisassembleInput;
using plugin_api::dispatcher::DisassembleMeta;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace errors = platform::errors;

// The assembly world with disassembly runs on top.
class World : public assemble::testing::World {
 public:
  // One attempt under the plan key (a fresh one by default); returns the key.
  std::string Disassemble(const DisassembleInput& request, std::string plan_key = "") {
    // A caller that passes its own key can run the same event twice and so reach the plan a failed
    // attempt stored; an empty key gets a new UUID and therefore starts afresh.
    if (plan_key.empty()) plan_key = platform::uuid::New();
    auto store = RunStore();
    try {
      Process(Ctx(), store, request, plan_key);
    } catch (...) {
      // The registry is closed on the throwing path too, before the error goes on to the test, so
      // the checks after a refused or failed attempt see the world with that attempt ended.
      store->closer_registry.Close();
      throw;
    }
    store->closer_registry.Close();
    return plan_key;
  }
  std::vector<std::string> DisassemblyPlanOf(const std::string& plan_key) {
    // Looks among the deleted plans, because a plan is dropped once it has succeeded. The
    // placeholder below is returned as a list so that a run without a plan can be compared with
    // the same matcher as a run with one.
    std::optional<Json> plan = plans->Deleted(PlanStorageKey(plan_key));
    if (!plan) return {"<no plan>"};
    return assemble::testing::CommandTypes(plan->at("commands"));
  }
  // Version 0 appears here under the bare record ID and later versions with a suffix, so a record
  // at version 2 can show up as "a", "a:1" and "a:2".
  std::vector<std::string> Nodes(const std::string& entity_id) {
    return Entity(entity_id).header->Nodes();
  }
  bool HasEntityRow(const std::string& id) { return !entities->FindAllBy(Ctx(), {id}).empty(); }
  // Writes one direction only and doesn't look for an existing ban. Tests that need a mutual ban
  // call it twice with the arguments swapped, and calling it twice with the same arguments leaves
  // two bans.
  void Ban(const std::string& holder, const std::string& other) {
    ChangeHeader(holder, [&](model::EntityHeader& h) {
      h.ConnectionBans.push_back(api::ConnectionBan{
          .Other = other, .User = "u0", .Reason = "r0", .Time = platform::timefmt::Clock::now()});
    });
  }
};

// A bare ID here asks for every stored version of the record, while "a:1" asks for versions 0 and
// 1 only.
DisassembleInput Records(std::vector<std::string> ids) {
  return DisassembleInput{
      .Edges = {}, .RecordIDs = std::move(ids), .CreateConnectionBan = false, .Meta = std::nullopt};
}

std::vector<std::string> BanIDs(const model::EntityHeader& header) {
  return header.ConnectionBans.IDs();
}

// a-b linked by their batch, c linked to a by name: removing edge a-c splits off c.
std::string ChainOfThree(World& w) {
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x")), Rec("b", Person("Zed", "Who", "b@x"))});
  w.Submit({Rec("c", Person("Ann", "Lee", "c@x"))});
  // Drops the events of the two submissions, so the next Take returns only what the disassembly
  // sent.
  w.stream->Take();
  return w.EntityOfRecord("a");
}

TEST(DisassembleTest, RemovingTheOnlyLinkSplitsOffANewEntityWithBans) {
  World w;
  const std::string id = ChainOfThree(w);
  DisassembleInput request{.Edges = {DisassembleEdge{.A = "a", .B = "c"}},
                           .RecordIDs = {},
                           .CreateConnectionBan = true,
                           .Meta = DisassembleMeta{.User = "ops", .Reason = "wrong"}};
  const std::string key = w.Disassemble(request);

  // The order carries the recovery rules: entities and record rows are written before the event
  // goes out, and the locks are released only after it, so a failed send still leaves the entity
  // locked for the resumed run.
  EXPECT_THAT(
      w.DisassemblyPlanOf(key),
      ElementsAre("SAVE_SPLIT_ENTITY", "MULTI_COMMAND[CREATE_ENTITY_ENTRY,UPDATE_ENTITY_ENTRY]",
                  "MULTI_COMMAND[UPDATE_RECORD_ENTRY]", "SEND_ENTITY_EVENTS", "RELEASE_LOCKS",
                  "MULTI_COMMAND[DELETE_ENTITY]"));
  const std::string split_off = w.EntityOfRecord("c");
  EXPECT_NE(split_off, id);
  EXPECT_EQ(w.EntityOfRecord("a"), id);
  // Without a-c the graph is {a, b} and {c}. The part with two nodes is the larger one and keeps
  // the ID.
  EXPECT_THAT(w.Nodes(id), UnorderedElementsAre("a", "b"));
  EXPECT_THAT(w.Nodes(split_off), ElementsAre("c"));
  EXPECT_EQ(w.Entity(split_off).records.size(), 1u);
  EXPECT_EQ(w.Entity(id).records.size(), 2u);

  // The requested ban is mutual: each part must name the other, and the user and reason come from
  // the request's meta.
  auto kept = w.Entity(id).header->ConnectionBans;
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Other, split_off);
  EXPECT_EQ(kept[0].User, "ops");
  EXPECT_EQ(kept[0].Reason, "wrong");
  EXPECT_THAT(BanIDs(*w.Entity(split_off).header), ElementsAre(id));

  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "SPLIT");
  // The event lists the surviving entity first and the split-off part after it.
  ASSERT_EQ(events[0].Data->Entities.size(), 2u);
  EXPECT_EQ(events[0].Data->Entities[0].ID, id);
  EXPECT_EQ(events[0].Data->Entities[1].ID, split_off);
  EXPECT_THAT(events[0].Data->Entities[1].RecordIDs, ElementsAre("c"));
  EXPECT_EQ(w.PlanJson(key), std::nullopt);  // an assembly key is not a disassembly key
  EXPECT_EQ(w.plans->Deleted(PlanStorageKey(key))->at("intVar")["deletedEdges"], 1);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(DisassembleTest, RecordVersionsGoUpToTheChosenOneAndTheRowWithTheLast) {
  World w;
  // With this setting the later submissions of "a" add versions 1 and 2 to the same record, which
  // the assertion on the nodes below confirms.
  w.settings.update_records = true;
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x")), Rec("b", Person("Zed", "Who", "b@x"))});
  w.Submit({Rec("a", Person("Ann", "Lee", "a1@x"))});
  w.Submit({Rec("a", Person("Ann", "Lee", "a2@x"))});
  const std::string id = w.EntityOfRecord("a");
  ASSERT_THAT(w.Nodes(id), UnorderedElementsAre("a", "a:1", "a:2", "b"));
  w.stream->Take();

  // b hangs on version 0 only: without a and a:1 the graph falls into {a:2} and {b}.
  w.Disassemble(Records({"a:1"}));
  // Choosing version 1 removes nodes "a:1" and "a". As 1 is below the stored version 2, the record
  // doesn't count as wholly removed.
  EXPECT_THAT(w.Nodes(w.EntityOfRecord("a")), ElementsAre("a:2"));
  EXPECT_THAT(w.Nodes(w.EntityOfRecord("b")), ElementsAre("b"));
  EXPECT_EQ(w.RecordRow("a")->Version, 2);  // a later version remains: the row stays
  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "SPLIT");

  // The holder is looked up before the removal, because the record row that leads to it is gone
  // afterwards.
  const std::string holder = w.EntityOfRecord("a");
  // No version is named, so the stored version 2 is taken. That equals the last version, so the
  // row goes, and the entity is left without nodes and is deleted.
  w.Disassemble(Records({"a"}));
  EXPECT_EQ(w.RecordRow("a"), std::nullopt);
  EXPECT_FALSE(w.HasEntityRow(holder));
  EXPECT_EQ(w.stream->Take().at(0).Type, "DELETE");
  EXPECT_TRUE(w.reverse_index->Find(Ctx(), "a:2").MatchingKeys.empty());
}

// The disassembly an update queues for the version it replaced may run after the record was
// disassembled and submitted again: it removes only versions below the stored one.
TEST(DisassembleTest, ARequestForOutdatedVersionsRemovesOnlyVersionsStillOutdated) {
  World w;
  w.settings.update_records = true;
  // Both records carry the same name, so b stays linked to "a:1" once version 0 is gone. That is
  // why the last step expects an UPDATE and not a SPLIT.
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x")), Rec("b", Person("Ann", "Lee", "b@x"))});
  w.Submit({Rec("a", Person("Ann", "Lee", "a1@x"))});
  const std::string id = w.EntityOfRecord("a");
  ASSERT_THAT(w.Nodes(id), UnorderedElementsAre("a", "a:1", "b"));
  w.stream->Take();

  // Version 1 is the stored one, and a bare reference names the stored version too.
  for (const auto& references : {std::vector<std::string>{"a:1"}, std::vector<std::string>{"a"}}) {
    // "a:1" fails the test 1 < 1 and "a" names no version, so no reference is kept and the attempt
    // ends before it locks an entity or stores a plan.
    const std::string key = w.Disassemble(commands::DisassembleOutdatedRequest(references));
    EXPECT_THAT(w.DisassemblyPlanOf(key), ElementsAre("<no plan>"));
    EXPECT_THAT(w.Nodes(id), UnorderedElementsAre("a", "a:1", "b"));
    EXPECT_TRUE(w.stream->Take().empty());
  }
  // Of several references only the outdated ones are carried out.
  w.Disassemble(commands::DisassembleOutdatedRequest({"a:0", "a:1", "a"}));
  // Only "a:0" passes, as 0 < 1. The chosen versions must then be worked out again from the kept
  // references: taken from the full list, the last named version would be 1 and "a:1" would go as
  // well.
  EXPECT_THAT(w.Nodes(id), UnorderedElementsAre("a:1", "b"));
  EXPECT_EQ(w.RecordRow("a")->Version, 1);
  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "UPDATE");
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(DisassembleTest, RemovingEveryRecordDeletesTheEntityAndItsBansElsewhere) {
  World w;
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x")), Rec("b", Person("Zed", "Who", "b@x"))});
  w.Submit({Rec("x", Person("Max", "Mo", "x@x"))});
  const std::string id = w.EntityOfRecord("a");
  const std::string other = w.EntityOfRecord("x");
  // The entity's own bans decide which other entities an attempt locks and loads. Without this ban
  // the attempt would not reach the bans that the other entity holds on it.
  w.Ban(id, other);
  // Two bans on one entity, as a merge leaves them when it rewrites a ban on the entity it folds
  // in: both go, or the one left would name an entity that is gone.
  w.Ban(other, id);
  w.Ban(other, id);
  w.stream->Take();

  w.Disassemble(Records({"a", "b"}));
  EXPECT_FALSE(w.HasEntityRow(id));
  EXPECT_EQ(w.RecordRow("a"), std::nullopt);
  EXPECT_EQ(w.RecordRow("b"), std::nullopt);
  EXPECT_THAT(BanIDs(*w.Entity(other).header), IsEmpty());
  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "DELETE");
  // With the entity gone, the event has to name the removed records itself, as obsolete ones.
  EXPECT_THAT(events[0].Data->ObsoleteEntities.at(0).ObsoleteRecordIDs,
              UnorderedElementsAre("a", "b"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// A ban that outlived the entity it names (stores written before every such ban went with its
// entity) is dropped, not handed on to the parts, and leaves no row of that entity behind.
TEST(DisassembleTest, SplitOffPartsInheritBansAndBannedEntitiesBanThemBack) {
  World w;
  const std::string id = ChainOfThree(w);
  w.Submit({Rec("x", Person("Max", "Mo", "x@x"))});
  const std::string other = w.EntityOfRecord("x");
  // An ID no entity was ever stored under stands for an entity that has gone.
  const std::string gone = platform::uuid::New();
  w.Ban(id, gone);
  w.Ban(id, other);
  // The ban back is needed: carrying bans over throws e.Panic when a banned entity holds none in
  // return.
  w.Ban(other, id);

  // The edge is named from c to a, the reverse of the first test, and must be found all the same.
  w.Disassemble(DisassembleInput{.Edges = {DisassembleEdge{.A = "c", .B = "a"}},
                                 .RecordIDs = {},
                                 .CreateConnectionBan = false,
                                 .Meta = std::nullopt});
  const std::string split_off = w.EntityOfRecord("c");
  // Only the ban on the existing entity is inherited. The parts don't ban each other, since the
  // request doesn't ask for it.
  EXPECT_THAT(BanIDs(*w.Entity(split_off).header), ElementsAre(other));
  EXPECT_THAT(BanIDs(*w.Entity(id).header), ElementsAre(other));
  auto back = w.Entity(other).header->ConnectionBans;
  // The old ban on the kept ID stays at index 0 and the one on the new part is appended, with the
  // user and time of the ban it derives from.
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].Other, split_off);
  EXPECT_EQ(back[1].User, "u0");
  EXPECT_EQ(back[1].Time, back[0].Time);
  EXPECT_FALSE(w.HasEntityRow(gone));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// The records of one submission may be parted by a disassembly before the request for their
// outdated versions runs: each entity's versions go, one entity per request.
TEST(DisassembleTest, ARequestForOutdatedVersionsOfSeveralEntitiesTakesThemInTurn) {
  World w;
  w.settings.update_records = true;
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x")), Rec("b", Person("Zed", "Who", "b@x"))});
  w.Submit({Rec("a", Person("Ann", "Lee", "a1@x")), Rec("b", Person("Zed", "Who", "b1@x"))});
  const std::string id = w.EntityOfRecord("a");
  ASSERT_THAT(w.Nodes(id), UnorderedElementsAre("a", "a:1", "b", "b:1"));
  const std::vector<plugin_api::dispatcher::AssembleEvent> queued = w.raw->Take();
  ASSERT_EQ(queued.size(), 1u);
  const DisassembleInput outdated = std::get<DisassembleInput>(*queued.front().Payload);
  ASSERT_THAT(outdated.RecordIDs, UnorderedElementsAre("a:0", "b:0"));
  // The batch links are the only ones between the two persons: without them they part. (One
  // request names one version of a record, so one request per link.)
  for (const char* version : {"0", "1"}) {
    // After the pass for version 0 the entity must still be whole, held by the link between "a:1"
    // and "b:1"; otherwise the second request would name records of two entities and be refused.
    w.Disassemble(DisassembleInput{.Edges = {DisassembleEdge{.A = std::string("a:") + version,
                                                             .B = std::string("b:") + version}},
                                   .RecordIDs = {},
                                   .CreateConnectionBan = false,
                                   .Meta = std::nullopt});
  }
  ASSERT_NE(w.EntityOfRecord("a"), w.EntityOfRecord("b"));
  w.stream->Take();

  w.Disassemble(outdated);
  // The attempt handled the entity of the first reference and queued the other reference as a new
  // request.
  const std::vector<plugin_api::dispatcher::AssembleEvent> follow_up = w.raw->Take();
  ASSERT_EQ(follow_up.size(), 1u);
  const DisassembleInput rest = std::get<DisassembleInput>(*follow_up.front().Payload);
  // The follow-up must still count as a request for outdated versions, or it would lose the check
  // against the stored version when it runs.
  EXPECT_TRUE(commands::IsDisassembleOutdatedRequest(rest));
  // Either "a:0" or "b:0" may be left, as the order of the queued references is not fixed here.
  ASSERT_EQ(rest.RecordIDs.size(), 1u);
  w.Disassemble(rest);
  EXPECT_THAT(w.Nodes(w.EntityOfRecord("a")), ElementsAre("a:1"));
  EXPECT_THAT(w.Nodes(w.EntityOfRecord("b")), ElementsAre("b:1"));
  // One entity was left, so nothing is held elsewhere and the chain of follow-ups ends.
  EXPECT_THAT(w.raw->Take(), IsEmpty());
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(DisassembleTest, NothingToDoLeavesNoPlanNoEventAndNoLock) {
  World w;
  const std::string id = ChainOfThree(w);
  struct Case {
    std::string name;
    DisassembleInput request;
    // Unknown records lead to no entity, so there is no plan. For the missing edge b-c the entity
    // is found and locked before the graph shows there is nothing to remove, so a plan has to run
    // to free it.
    bool plan_runs;  // a release-only plan
  } cases[] = {
      {"unknown records", Records({"nope", "ghost:3"}), false},
      {"an edge that does not exist",
       DisassembleInput{.Edges = {DisassembleEdge{.A = "b", .B = "c"}},
                        .RecordIDs = {},
                        .CreateConnectionBan = false,
                        .Meta = std::nullopt},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = w.Disassemble(c.request);
    EXPECT_THAT(w.stream->Take(), IsEmpty());
    EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
    EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));
    if (c.plan_runs) {
      EXPECT_THAT(w.DisassemblyPlanOf(key), ElementsAre("RELEASE_LOCKS"));
    }
  }
  EXPECT_THAT(w.Nodes(id), UnorderedElementsAre("a", "b", "c"));
}

TEST(DisassembleTest, RefusedRequestsHoldNoLock) {
  World w;
  ChainOfThree(w);
  w.Submit({Rec("x", Person("Max", "Mo", "x@x"))});
  struct Case {
    std::vector<std::string> ids;
    const platform::errors::ErrorType* type;
  } cases[] = {
      {{"a", "x"}, &e::DisassembleManyEntities()},
      {{"a:x"}, &e::InvalidJSON()},
      {{"a:2000000000"}, &e::InvalidJSON()},
      {{"a:-1"}, &e::InvalidJSON()},
      {{""}, &e::InvalidJSON()},
  };
  // The pair "a", "x" is refused only after both entities were locked, so it checks the release on
  // failure. The other cases fail while references are parsed or compared with the stored version
  // 0, before any lock.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.front());
    try {
      w.Disassemble(Records(c.ids));
      ADD_FAILURE() << "no error";
    } catch (const errors::Error& err) {
      EXPECT_TRUE(errors::IsOfType(err, *c.type)) << err.Text();
      EXPECT_TRUE(errors::HasTrait(err, e::TraitPermanent())) << err.Text();
    }
    EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  }
}

TEST(DisassembleTest, ARecordRowOfAGoneEntityLeavesNoBareEntityRow) {
  World w;
  w.Submit({Rec("a", Person("Ann", "Lee", "a@x"))});
  const std::string id = w.EntityOfRecord("a");
  // Deleting the entity directly leaves the row of "a" pointing at an ID that no longer exists.
  w.entities->Delete(Ctx(), id);  // the entity went, its record row stayed
  w.stream->Take();

  for (const char* reference : {"a:0", "a"}) {
    // The run with "a:0" meets the stale row and drops it, so the run with "a" asks for a record
    // that is no longer stored. Neither may leave an entity row behind.
    w.Disassemble(Records({reference}));
    EXPECT_FALSE(w.HasEntityRow(id)) << reference;
  }
  EXPECT_EQ(w.RecordRow("a"), std::nullopt);
  EXPECT_THAT(w.stream->Take(), IsEmpty());
}

TEST(DisassembleTest, AFailedExecutionIsResumedFromTheStoredPlan) {
  World w;
  const std::string id = ChainOfThree(w);
  assemble::testing::LogCapture logs;
  // One failed write is enough to stop the plan at its event, after the entities and record rows
  // have been written.
  w.stream->FailNextWrites(1);
  const DisassembleInput request{.Edges = {DisassembleEdge{.A = "a", .B = "c"}},
                                 .RecordIDs = {},
                                 .CreateConnectionBan = false,
                                 .Meta = std::nullopt};
  // The key is fixed here because both attempts must share it for the second to find the stored
  // plan.
  const std::string key = platform::uuid::New();
  EXPECT_THROW(w.Disassemble(request, key), errors::Error);
  EXPECT_TRUE(w.plans->Holds(PlanStorageKey(key)));
  EXPECT_FALSE(w.LockedEntityRows().empty());  // held by the plan's lock ID

  w.Disassemble(request, key);
  // The log line shows that the plan was loaded, not prepared again. A new plan could not work:
  // the row of "c" already points to the new entity, so a and c would count as two entities.
  EXPECT_EQ(logs.WithMessage("loaded existing plan").size(), 1u);
  EXPECT_NE(w.EntityOfRecord("c"), id);
  EXPECT_THAT(w.Nodes(w.EntityOfRecord("c")), ElementsAre("c"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));
}

TEST(DisassembleTest, PlanKeysShorterThanFourCharactersArePadded) {
  // Only the folder part is padded or cut to four characters; the file name keeps the whole key,
  // so keys with the same start don't collide.
  EXPECT_EQ(PlanStorageKey("ab"), "abxx/ab.disassemble.json");
  EXPECT_EQ(PlanStorageKey("abcdef"), "abcd/abcdef.disassemble.json");
}

}  // namespace
}  // namespace core::disassemble

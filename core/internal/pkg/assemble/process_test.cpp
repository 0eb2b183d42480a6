/*
 * Runs whole assembly attempts against a test World and checks what each one leaves behind: entity
 * rows and headers, record rows, index keys, events, queued requests, locks and stored plans. Most
 * tests seed the world with one or more batches, empty the event stream with Take so that later
 * events can be counted alone, submit the batch of interest and compare the stored state. Submit
 * returns the plan key, through which PlanOf and PlanJson give the plan of that run; a batch that
 * led to no assembly has none. Failure tests make a fake fail at a chosen point, then look at the
 * locks and the stored plan, since these decide how the next attempt under the same plan key
 * proceeds.
 */
#include "core/internal/pkg/assemble/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/testworld/world.h"
#include "core/pkg/e/e.h"
#include "core/pkg/model/location.h"

namespace core::assemble {
namespace {

using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Person;
using testing::Rec;
using testing::StoredEntity;
using ::testing::UnorderedElementsAre;
using testing::World;
namespace errors = platform::errors;

// Edges of a stored header as "a:b:rule:score".
std::vector<std::string> EdgesOf(const model::EntityHeader& header) {
  std::vector<std::string> out;
  for (const graph::EdgePtr& edge : header.Edges()) {
    // A node name can itself contain a colon: version 1 of r1 is the node "r1:1", so its static
    // edge to the first version reads "r1:r1:1:STATIC:100". The text is good for comparing, not
    // for splitting.
    auto [a, b, rule] = edge->ABR();
    out.push_back(a + ":" + b + ":" + rule + ":" + std::to_string(edge->Score()));
  }
  return out;
}

// Holds for a merge as well: the entity merged away is listed under ObsoleteEntities, so Entities
// has the surviving one alone.
api::EntityInfo OnlyEntity(const api::EntityEvent& event) {
  EXPECT_TRUE(event.Data);
  EXPECT_EQ(event.Data->Entities.size(), 1u);
  return event.Data->Entities.at(0);
}

TEST(ProcessTest, NewRecordsMatchingNothingMakeOneNewEntity) {
  World w;
  testing::LogCapture logs;
  // The message is captured with the minimum level at kDebug. The level does not belong to this
  // test's World, so it is set back right after the run, before the first ASSERT that could leave
  // the test early.
  platform::log::SetMinLevel(platform::log::Level::kDebug);
  std::string key = w.Submit(
      {Rec("r1", Person("Anna", "Smith", "a@x")), Rec("r2", Person("Bob", "Jones", "b@x"))});
  platform::log::SetMinLevel(platform::log::Level::kInfo);
  auto assembling = logs.WithMessage("assembling entities");
  ASSERT_EQ(assembling.size(), 1u);
  EXPECT_EQ(assembling[0]["participantIDs"]["recordIDs"], Json::array({"r1", "r2"}));
  // The two records share neither name nor e-mail. Their one link is the static edge that comes
  // from being submitted together, and it is what puts them into one entity.
  EXPECT_EQ(assembling[0]["staticEdges"].size(), 1u);

  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "CREATE");
  api::EntityInfo info = OnlyEntity(events[0]);
  EXPECT_THAT(info.RecordIDs, UnorderedElementsAre("r1", "r2"));
  // A new entity has no earlier file, so the clean-up adds nothing and the release of the locks is
  // the last command. PreparePlan lists the new ID there itself, because the row is created
  // holding the run's lock.
  EXPECT_EQ(w.PlanJson(key)->at("commands").back().at("entityIDs"), Json::array({info.ID}));

  testing::StoredEntity e = w.Entity(info.ID);
  EXPECT_EQ(e.row.RecordCount, 2);
  EXPECT_TRUE(e.row.Lock.empty());
  EXPECT_THAT(EdgesOf(*e.header), ElementsAre("r1:r2:STATIC:100"));
  ASSERT_EQ(e.records.size(), 2u);
  EXPECT_TRUE(e.records[0].Meta->AssembleTimestamp.has_value());
  EXPECT_EQ(w.EntityOfRecord("r1"), info.ID);
  EXPECT_EQ(w.EntityOfRecord("r2"), info.ID);
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));  // dropped after success
  // An index key is the rule's name followed by the record's values in lower case, the last name
  // before the first. A later record that yields one of these keys is linked to this one by that
  // rule.
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r1").MatchingKeys,
              UnorderedElementsAre("byName:smith:anna", "byEmail:a@x"));
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r2").MatchingKeys,
              UnorderedElementsAre("byName:jones:bob", "byEmail:b@x"));
}

TEST(ProcessTest, RecordJoinsTheEntityItLinksTo) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");
  std::string old_key = w.Entity(entity_id).row.S3Key;
  // Takes the CREATE event of the first batch off the stream, so that the count below covers the
  // second run alone.
  w.stream->Take();

  std::string key = w.Submit({Rec("r3", Person("Anna", "Smith", "c@x"))});

  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "UPDATE");
  EXPECT_EQ(OnlyEntity(events[0]).ID, entity_id);
  EXPECT_THAT(OnlyEntity(events[0]).RecordIDs, UnorderedElementsAre("r1", "r3"));

  testing::StoredEntity e = w.Entity(entity_id);
  EXPECT_NE(e.row.S3Key, old_key);
  // An update does not overwrite the entity's file: UpdateEntityEntry moves the row to the next
  // storage key, here number 2, and the file of the previous key is deleted once the plan gets to
  // its clean-up.
  EXPECT_EQ(model::ParseEntityLocation(e.row.S3Key).second, 2);
  EXPECT_EQ(e.row.RecordCount, 2);
  EXPECT_THAT(EdgesOf(*e.header), ElementsAre("r1:r3:byName:100"));
  ASSERT_EQ(e.records.size(), 2u);
  EXPECT_EQ(e.records[1].ID, "r3");
  EXPECT_EQ(w.EntityOfRecord("r3"), entity_id);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  EXPECT_THROW(w.storage->NewReader(testing::Ctx(), old_key), errors::Error);  // cleaned up
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r3").MatchingKeys,
              UnorderedElementsAre("byName:smith:anna", "byEmail:c@x"));
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));
}

TEST(ProcessTest, BatchLinkingTwoEntitiesMergesTheYoungerIntoTheOlder) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  w.Submit({Rec("r2", Person("Bob", "Jones", "b@x"))});
  std::string older = w.EntityOfRecord("r1");
  std::string younger = w.EntityOfRecord("r2");
  // Must be read before the merge, since the younger entity has no row left afterwards to take the
  // key from.
  const std::string younger_key = w.Entity(younger).row.S3Key;
  w.stream->Take();

  // r3 matches r1 by name and r4 matches r2 by name, while the static edge between r3 and r4
  // closes the gap. Neither record alone would connect the two entities.
  std::string key = w.Submit(
      {Rec("r3", Person("Anna", "Smith", "c@x")), Rec("r4", Person("Bob", "Jones", "d@x"))});

  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "MERGE");
  EXPECT_EQ(OnlyEntity(events[0]).ID, older);
  EXPECT_THAT(OnlyEntity(events[0]).RecordIDs, UnorderedElementsAre("r1", "r2", "r3", "r4"));
  ASSERT_EQ(events[0].Data->ObsoleteEntities.size(), 1u);
  EXPECT_EQ(events[0].Data->ObsoleteEntities[0].ID, younger);

  testing::StoredEntity e = w.Entity(older);
  EXPECT_EQ(e.records.size(), 4u);
  EXPECT_THAT(EdgesOf(*e.header),
              UnorderedElementsAre("r3:r4:STATIC:100", "r1:r3:byName:100", "r2:r4:byName:100"));
  // r2 was not part of this batch. Its row points to the older entity only because the plan
  // relocates the records of obsolete entities.
  EXPECT_EQ(w.EntityOfRecord("r2"), older);
  EXPECT_THAT(w.entities->EntityIDs(), ElementsAre(older));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  // The younger entity's file is gone; both new records are found by their keys.
  EXPECT_THROW(w.storage->NewReader(testing::Ctx(), younger_key), errors::Error);
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r4").MatchingKeys,
              UnorderedElementsAre("byName:jones:bob", "byEmail:d@x"));
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));
}

TEST(ProcessTest, NewVersionOfAStoredRecordWithUpdatesOn) {
  World w;
  // With updates off, a batch that repeats a stored ID is ignored as a whole, and there would be
  // no second version to look at.
  w.settings.update_records = true;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");
  w.stream->Take();

  // Same e-mail (the deduplication field), new last name.
  std::string key = w.Submit({Rec("r1", Person("Anna", "Smyth", "a@x"))});

  // The order matters: the new file is saved before the row that names it is updated, and the
  // previous file is deleted last, after the locks are released. Steps with nothing to do, such as
  // ban updates and record relocation, do not show up here.
  EXPECT_THAT(w.PlanOf(key),
              ElementsAre("SAVE_ENTITY", "UPDATE_ENTITY_ENTRY", "CREATE_RECORD_ENTRY",
                          "CREATE_INDEX", "SEND_ENTITY_EVENTS", "SEND_DISASSEMBLE_OUTDATED",
                          "RELEASE_LOCKS", "MULTI_COMMAND[DELETE_ENTITY]"));
  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "UPDATE");
  EXPECT_EQ(OnlyEntity(events[0]).ID, entity_id);

  testing::StoredEntity e = w.Entity(entity_id);
  // The old version is still the node r1 beside the new node r1:1, because its removal is only
  // requested by the queued event checked below. The two are linked by the static edge and by the
  // unchanged e-mail; the new last name gives no byName edge.
  EXPECT_THAT(EdgesOf(*e.header),
              UnorderedElementsAre("r1:r1:1:STATIC:100", "r1:r1:1:byEmail:100"));
  EXPECT_THAT(e.header->Duplicates(), IsEmpty());  // not a duplicate of its own old version
  EXPECT_EQ(w.RecordRow("r1")->Version, 1);
  // The new version is found by its new values.
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r1:1").MatchingKeys,
              UnorderedElementsAre("byName:smyth:anna", "byEmail:a@x"));

  auto queued = w.raw->Take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Type, "DISASSEMBLE");
  // PreparePlan writes outdated versions as "id:version", so the first version is requested as
  // r1:0 although its node in the header is plain r1.
  EXPECT_THAT(queued[0].DisassembleRequest().RecordIDs, ElementsAre("r1:0"));
}

TEST(ProcessTest, StoredRecordIDWithUpdatesOffIgnoresTheWholeBatch) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");
  w.stream->Take();

  testing::LogCapture logs;
  // r5 is new and collides with nothing. It shows that one refused record takes the rest of its
  // batch with it.
  std::string key = w.Submit(
      {Rec("r1", Person("Anna", "Smyth", "a@x")), Rec("r5", Person("Eve", "Stone", "e@x"))});
  // When there are no participants or no resulting entity, the prepare step returns a null plan,
  // so nothing is stored under the key and no command runs.
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_THAT(w.stream->Take(), IsEmpty());
  EXPECT_FALSE(w.RecordRow("r5"));
  EXPECT_EQ(w.RecordRow("r1")->Version, 0);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  EXPECT_THAT(w.last_store->locked_entities.AsSlice(), IsEmpty());  // nothing was locked
  auto warnings = logs.WithMessage("records ignored, ID already exists");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["recordIDs"], Json::array({"r1"}));
}

TEST(ProcessTest, DuplicatesAreRelatedNotLinkedAndNotIndexed) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");

  // A stored original: the duplicate's e-mail link to it gives no edge.
  std::string key = w.Submit({Rec("r6", Person("Anne", "Smith", "a@x"))});
  // There is no CREATE_INDEX: r6 has the e-mail of r1, which is the deduplication field, so it
  // counts as a duplicate and is left out of the records to index. Later records can therefore
  // reach the entity through r1, not through r6.
  EXPECT_THAT(w.PlanOf(key),
              ElementsAre("SAVE_ENTITY", "UPDATE_ENTITY_ENTRY", "CREATE_RECORD_ENTRY",
                          "SEND_ENTITY_EVENTS", "RELEASE_LOCKS", "MULTI_COMMAND[DELETE_ENTITY]"));
  auto events = w.stream->Take();
  // The stream was not emptied after the first batch here, so the CREATE event of r1 is at
  // position 0 and the update at position 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].Type, "UPDATE");
  EXPECT_THAT(OnlyEntity(events[1]).RecordIDs, UnorderedElementsAre("r1", "r6"));
  testing::StoredEntity e = w.Entity(entity_id);
  EXPECT_THAT(EdgesOf(*e.header), IsEmpty());
  EXPECT_EQ(e.header->Duplicates(), (graph::DuplicateMap{{"", {{"r1", {"r6"}}}}}));
  EXPECT_THAT(w.reverse_index->Find(testing::Ctx(), "r6").MatchingKeys, IsEmpty());

  // An original earlier in the same batch.
  key =
      w.Submit({Rec("r7", Person("Carl", "Doe", "c@x")), Rec("r8", Person("Carla", "Doe", "c@x"))});
  // Both records get a row, but the single CREATE_INDEX is for r7 alone, as r8 is its duplicate.
  EXPECT_THAT(w.PlanOf(key), ElementsAre("SAVE_ENTITY", "CREATE_ENTITY_ENTRY",
                                         "CREATE_RECORD_ENTRY", "CREATE_RECORD_ENTRY",
                                         "CREATE_INDEX", "SEND_ENTITY_EVENTS", "RELEASE_LOCKS"));
  events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "CREATE");
  EXPECT_THAT(OnlyEntity(events[0]).RecordIDs, UnorderedElementsAre("r7", "r8"));
  testing::StoredEntity batch = w.Entity(w.EntityOfRecord("r8"));
  // Being submitted together still gives a static edge between an original and its duplicate; what
  // is missing is a byEmail edge. In the case above there was no shared batch, hence no edge at
  // all.
  EXPECT_THAT(EdgesOf(*batch.header), ElementsAre("r7:r8:STATIC:100"));
  EXPECT_EQ(batch.header->Duplicates(), (graph::DuplicateMap{{"", {{"r7", {"r8"}}}}}));
}

TEST(ProcessTest, ConsistencyFilterKeepsDisagreeingRecordsApart) {
  World w;
  // Set before the first submission, so that r1 is already stored with a consistency index, as the
  // check on its Meta confirms.
  w.with_consistency = true;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x", "1990-01-01"))});
  std::string stored = w.EntityOfRecord("r1");
  EXPECT_FALSE(w.Entity(stored).records[0].Meta->ConsistencyIndex.empty());
  w.stream->Take();

  // Same name, another date of birth: the name link is dropped with the entity.
  std::string key = w.Submit({Rec("r9", Person("Anna", "Smith", "z@x", "1985-05-05"))});
  // The name of r9 leads to r1, but the dates 1990-01-01 and 1985-05-05 disagree. The plan
  // therefore creates an entity instead of updating one, and nothing in it changes or cleans up
  // the first.
  EXPECT_THAT(w.PlanOf(key),
              ElementsAre("SAVE_ENTITY", "CREATE_ENTITY_ENTRY", "CREATE_RECORD_ENTRY",
                          "CREATE_INDEX", "SEND_ENTITY_EVENTS", "RELEASE_LOCKS"));
  auto events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "CREATE");
  std::string apart = w.EntityOfRecord("r9");
  EXPECT_NE(apart, stored);
  EXPECT_THAT(EdgesOf(*w.Entity(apart).header), IsEmpty());
  EXPECT_EQ(w.Entity(stored).records.size(), 1u);

  // Agreeing with the first entity only: it joins that one.
  key = w.Submit({Rec("r10", Person("Anna", "Smith", "y@x", "1990-01-01"))});
  events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "UPDATE");
  EXPECT_EQ(w.EntityOfRecord("r10"), stored);
  // r10 has the same name as r9 too, yet no edge to r9 appears and the two entities stay separate,
  // because only the date of r1 agrees with that of r10.
  EXPECT_THAT(EdgesOf(*w.Entity(stored).header), ElementsAre("r1:r10:byName:100"));

  // Without the consistency rule set the same link joins.
  w.with_consistency = false;
  w.Submit({Rec("r11", Person("Anna", "Smith", "x@x", "1970-01-01"))});
  events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  // The date of r11 agrees with neither entity. Its name now links it to both, so the two that the
  // filter had kept apart become one, which is why this is a MERGE and not an UPDATE.
  EXPECT_EQ(events[0].Type, "MERGE");
}

// A large entity's header and consistency state kept between runs give the same entities as
// reading them from the entity files at every run: one person submitted record by record, now and
// then with another date of birth (kept apart by the consistency test) or none, past the size from
// which entities are kept and past the first clique compression.
TEST(ProcessTest, KeptEntityStateGivesWhatTheFilesGive) {
  World kept;
  kept.with_consistency = true;
  // One cache for all runs of this world. Process puts a version into it only after the plan has
  // run to its end, and the next run that joins the entity can then take the state from there.
  kept.entity_states = std::make_shared<entitystate::Cache>();
  World read;  // every run has a cache of its own: the files are read every time
  read.with_consistency = true;
  // The extra 50 make up for the records kept apart by their date: the last checks need the large
  // entity on its own to exceed kMinRecords.
  const int n = static_cast<int>(entitystate::Cache::kMinRecords) + 50;
  for (int i = 0; i < n; ++i) {
    // Records 5, 22 and 39 get the other date, records 7, 20 and 33 none. Where both conditions
    // hold, as for 124 (124 % 17 is 5, 124 % 13 is 7), the other date wins.
    std::string dob = i % 17 == 5 ? "1985-05-05" : (i % 13 == 7 ? "" : "1990-01-01");
    // Records 0, 3, 6 and so on share one address, which brings duplicates into the comparison.
    // The others have their own, such as a4@x, and are linked by name.
    std::string email = i % 3 == 0 ? "anna@x" : "a" + std::to_string(i) + "@x";
    auto record = Rec("r" + std::to_string(i), Person("Anna", "Smith", email, dob));
    // Both worlds get the same record at the same step, so the source of the header and
    // consistency state is the only intended difference between them.
    kept.Submit({record});
    read.Submit({record});
  }
  EXPECT_GT(kept.entity_states->Records(), 0u);  // the runs kept the large entity
  // Entities are paired through a record they hold, since each world gives out entity IDs of its
  // own.
  for (int i = 0; i < n; ++i) {
    std::string id = "r" + std::to_string(i);
    StoredEntity a = kept.Entity(kept.EntityOfRecord(id));
    StoredEntity b = read.Entity(read.EntityOfRecord(id));
    ASSERT_EQ(a.header->Nodes(), b.header->Nodes()) << id;
    // The lists are compared in sequence, so the kept header has to give its edges in the same
    // order as the one read from the file, not merely the same set.
    ASSERT_EQ(EdgesOf(*a.header), EdgesOf(*b.header)) << id;
    ASSERT_EQ(a.header->Duplicates(), b.header->Duplicates()) << id;
    ASSERT_EQ(a.records.size(), b.records.size()) << id;
  }
  StoredEntity large = kept.Entity(kept.EntityOfRecord("r0"));
  EXPECT_GT(large.records.size(), entitystate::Cache::kMinRecords);
  // Each record in the file needs its node in the header, duplicates and records without a date
  // included.
  EXPECT_EQ(large.records.size(), large.header->NodeCount());
}

TEST(ProcessTest, ConnectionBanDropsTheBatch) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  w.Submit({Rec("r2", Person("Bob", "Jones", "b@x"))});
  std::string e1 = w.EntityOfRecord("r1");
  std::string e2 = w.EntityOfRecord("r2");
  // The ban is entered on both sides, each header naming the other entity.
  w.ChangeHeader(e1, [&](model::EntityHeader& h) {
    h.ConnectionBans.push_back({.Other = e2, .User = "ops", .Reason = "not the same", .Time = {}});
  });
  w.ChangeHeader(e2, [&](model::EntityHeader& h) {
    h.ConnectionBans.push_back({.Other = e1, .User = "ops", .Reason = "not the same", .Time = {}});
  });
  w.stream->Take();

  testing::LogCapture logs;
  std::string key = w.Submit(
      {Rec("r3", Person("Anna", "Smith", "c@x")), Rec("r4", Person("Bob", "Jones", "d@x"))});
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(key)));
  EXPECT_THAT(w.stream->Take(), IsEmpty());
  EXPECT_FALSE(w.RecordRow("r3"));
  // The store's list still names both entities after the release: it tells what the run locked,
  // while the rows checked next tell what is locked now.
  EXPECT_THAT(w.last_store->locked_entities.AsSlice(), UnorderedElementsAre(e1, e2));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());  // every lock taken was released
  auto warnings = logs.WithMessage(
      "submitted records would connect the entities A and B, ignoring these submitted records "
      "due to an existing connection ban");
  ASSERT_EQ(warnings.size(), 1u);
  // The test does not depend on which of the two the message calls A.
  EXPECT_THAT((std::vector<std::string>{warnings[0]["entityA"], warnings[0]["entityB"]}),
              UnorderedElementsAre(e1, e2));
  EXPECT_EQ(warnings[0]["recordIDs"], Json::array({"r3", "r4"}));
}

TEST(ProcessTest, BansOnTheMergedEntityMoveToTheTarget) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  w.Submit({Rec("r2", Person("Bob", "Jones", "b@x"))});
  w.Submit({Rec("r5", Person("Eve", "Stone", "e@x"))});
  std::string target = w.EntityOfRecord("r1");
  std::string merged = w.EntityOfRecord("r2");
  std::string banning = w.EntityOfRecord("r5");
  // Only the merged and the banning entity know of the ban; the target has none. After the merge,
  // both the target's header and the banning entity's header must have changed for the ban to keep
  // working.
  w.ChangeHeader(merged, [&](model::EntityHeader& h) {
    h.ConnectionBans.push_back({.Other = banning, .User = "ops", .Reason = "apart", .Time = {}});
  });
  w.ChangeHeader(banning, [&](model::EntityHeader& h) {
    h.ConnectionBans.push_back({.Other = merged, .User = "ops", .Reason = "apart", .Time = {}});
  });
  // Read beforehand because rewriting the bans in a header moves that entity to a new storage key
  // as well.
  std::string banning_old_key = w.Entity(banning).row.S3Key;

  std::string key = w.Submit(
      {Rec("r3", Person("Anna", "Smith", "c@x")), Rec("r4", Person("Bob", "Jones", "d@x"))});

  // The first command rewrites the banning entity's file and row, ahead of the target's own.
  // UPDATE_RECORD_ENTRY points r2 to the target, DELETE_SNAPSHOTS appears because the event names
  // obsolete IDs, and the last command removes the merged entity's row together with the files no
  // longer needed.
  EXPECT_THAT(w.PlanOf(key),
              ElementsAre("MULTI_COMMAND[SAVE_ENTITY,UPDATE_ENTITY_ENTRY]", "SAVE_ENTITY",
                          "UPDATE_ENTITY_ENTRY", "CREATE_RECORD_ENTRY", "CREATE_RECORD_ENTRY",
                          "MULTI_COMMAND[UPDATE_RECORD_ENTRY]", "CREATE_INDEX", "CREATE_INDEX",
                          "SEND_ENTITY_EVENTS", "DELETE_SNAPSHOTS", "RELEASE_LOCKS",
                          "MULTI_COMMAND[DELETE_ENTITY_ENTRY,DELETE_ENTITY]"));
  EXPECT_EQ(w.Entity(banning).header->ConnectionBans.IDs(), std::vector<std::string>{target});
  EXPECT_EQ(w.Entity(banning).records.size(), 1u);  // its file was rewritten whole
  EXPECT_EQ(w.Entity(target).header->ConnectionBans.IDs(), std::vector<std::string>{banning});
  EXPECT_THROW(w.storage->NewReader(testing::Ctx(), banning_old_key), errors::Error);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());

  // The ban now keeps the target apart from the banning entity.
  testing::LogCapture logs;
  key = w.Submit(
      {Rec("r6", Person("Anna", "Smith", "f@x")), Rec("r7", Person("Eve", "Stone", "g@x"))});
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_EQ(logs.WithMessage("submitted records would connect the entities A and B, ignoring "
                             "these submitted records due to an existing connection ban")
                .size(),
            1u);
}

// A ban that outlived the entity it names (stores written before every such ban went with its
// entity) used to make each run that met it read a file under an empty key until its time ran out.
TEST(ProcessTest, ABanOnAnEntityThatIsGoneIsDroppedAndTheRecordJoins) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  const std::string holder = w.EntityOfRecord("r1");
  // A fresh ID that no row was ever stored under stands in for the entity that is gone.
  const std::string gone = platform::uuid::New();
  w.ChangeHeader(holder, [&](model::EntityHeader& h) {
    h.ConnectionBans.push_back({.Other = gone, .User = "ops", .Reason = "apart", .Time = {}});
  });

  w.Submit({Rec("r2", Person("Anna", "Smith", "b@x"))});
  EXPECT_EQ(w.EntityOfRecord("r2"), holder);
  // The ban is gone from the stored header, not just passed over in this run, so later runs do not
  // meet it again.
  EXPECT_THAT(w.Entity(holder).header->ConnectionBans, IsEmpty());
  // Following the ban must not leave a row behind for the missing entity.
  EXPECT_TRUE(w.entities->FindAllBy(testing::Ctx(), {gone}).empty());
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// A record row whose entity is gone leads nowhere: the record counts as new, and the row goes.
TEST(ProcessTest, ARecordRowOfAnEntityThatIsGoneIsDropped) {
  World w;
  w.settings.update_records = true;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  w.Submit({Rec("r2", Person("Bob", "Jones", "b@x"))});
  const std::string gone = w.EntityOfRecord("r2");
  w.entities->Delete(testing::Ctx(), gone);  // the entity went, the row of r2 stayed

  w.Submit({Rec("r2", Person("Anna", "Smith", "c@x"))});
  const std::string holder = w.EntityOfRecord("r1");
  EXPECT_EQ(w.EntityOfRecord("r2"), holder);
  // Version 0 and not 1: the leftover row does not count as an earlier version. For the same
  // reason the header below has the plain node r2 and not r2:1.
  EXPECT_EQ(w.RecordRow("r2")->Version, 0);
  EXPECT_THAT(w.Entity(holder).header->Nodes(), UnorderedElementsAre("r1", "r2"));
  EXPECT_TRUE(w.entities->FindAllBy(testing::Ctx(), {gone}).empty());
  EXPECT_THAT(w.raw->Take(), IsEmpty());  // no outdated version to remove
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(ProcessTest, StateRectificationCountsAsUpdateOnlyWhileItsVersionIsTheStoredOne) {
  World w;  // record updates are off
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  const std::vector<std::string> flags = {"STATE_RECTIFICATION"};

  // Both the submitted and the stored record are at version 0, so the flag lets this one through
  // as an update although updates are off, and the stored version becomes 1.
  std::string key = w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))}, "", flags);
  EXPECT_EQ(w.RecordRow("r1")->Version, 1);
  EXPECT_THAT(w.PlanOf(key), ::testing::Contains("SEND_DISASSEMBLE_OUTDATED"));

  // The event still names version 0, which is no longer the stored one: nothing happens.
  key = w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))}, "", flags);
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_EQ(w.RecordRow("r1")->Version, 1);
  // Nor when it names a version above the stored one, as it does once the record was disassembled
  // and submitted again after the rectification was queued: the stored data is the newer.
  plugin_api::Record earlier = Rec("r1", Person("Anna", "Smith", "old@x"));
  // The stored version is 1. The attempt before named 0 and this one names 3, so together they
  // show that the versions must be equal, not just that the event's must be no older.
  earlier.Meta->Version = 3;
  key = w.Submit({earlier}, "", flags);
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_EQ(w.RecordRow("r1")->Version, 1);
  // A record that is not stored at all is no rectification either.
  key = w.Submit({Rec("r9", Person("Zed", "Zero", "z@x"))}, "", flags);
  EXPECT_FALSE(w.PlanJson(key));
  EXPECT_FALSE(w.RecordRow("r9"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(ProcessTest, FailedExecutionIsResumedFromTheStoredPlan) {
  World w;
  // SEND_ENTITY_EVENTS comes after the file, the rows and the index in the plan. When it fails,
  // the plan is stored and the entity already exists, still locked.
  w.stream->FailNextWrites(1);
  std::string plan_key = platform::uuid::New();
  try {
    w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))}, plan_key);
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& err) {
    EXPECT_EQ(err.Text(), "entity stream is down");
    // The property carries the storage key, the path ending in ".assemble.json", and not the bare
    // key of the event.
    EXPECT_EQ(e::PlanKeyOf(err), PlanStorageKey(plan_key));
    EXPECT_EQ(e::RecordIDsOf(err), std::vector<std::string>{"r1"});
  }
  const std::string storage_key = PlanStorageKey(plan_key);
  EXPECT_TRUE(w.plans->Holds(storage_key));
  // Can be looked up because the record's row was written before the failure. The ID is kept to
  // show that the second attempt works on the same entity.
  std::string entity_id = w.EntityOfRecord("r1");
  EXPECT_THAT(w.LockedEntityRows(), ElementsAre(entity_id));  // held for the next attempt

  testing::LogCapture logs;
  // The same plan key is what leads this attempt to the stored plan. Under another key the batch
  // would be assembled from the start and ignored, as r1 is stored by now and updates are off.
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))}, plan_key);
  auto loaded = logs.WithMessage("loaded existing plan");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["planKey"], storage_key);
  EXPECT_THAT(w.entities->EntityIDs(), ElementsAre(entity_id));  // not assembled again
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  EXPECT_FALSE(w.plans->Holds(storage_key));
  auto events = w.stream->Take();
  // The failed write delivered nothing, so the event arrives once and not twice.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(OnlyEntity(events[0]).ID, entity_id);
  // The resumed plan ends by removing the file the interrupted attempt wrote.
  EXPECT_THAT(w.PlanOf(plan_key),
              ElementsAre("SAVE_ENTITY", "CREATE_ENTITY_ENTRY", "CREATE_RECORD_ENTRY",
                          "CREATE_INDEX", "SEND_ENTITY_EVENTS", "RELEASE_LOCKS", "DELETE_ENTITY"));
  // The row still leads to a readable file, so removing the interrupted attempt's file did not
  // take away the one in use.
  EXPECT_EQ(w.Entity(entity_id).records.size(), 1u);
}

TEST(ProcessTest, PlanStoredInPartIsDroppedSoTheNextAttemptStartsAfresh) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");
  // The fault comes after the records were assembled and the entity was locked, but before any
  // command has run. Dropping the partial plan and releasing the locks is therefore all it takes
  // to get back to the earlier state.
  w.plans->FailNextWriters(1);
  std::string plan_key = platform::uuid::New();
  EXPECT_THROW(w.Submit({Rec("r3", Person("Anna", "Smith", "c@x"))}, plan_key), errors::Error);
  // Half a plan under the key would fail every later attempt ("could not unmarshal plan").
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(plan_key)));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());

  w.Submit({Rec("r3", Person("Anna", "Smith", "c@x"))}, plan_key);
  EXPECT_EQ(w.EntityOfRecord("r3"), entity_id);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(ProcessTest, LockConflictReleasesTheLocksTakenAndCarriesTheContext) {
  World w;
  w.settings.update_records = true;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  w.Submit({Rec("r2", Person("Bob", "Jones", "b@x"))});
  std::string e1 = w.EntityOfRecord("r1");
  std::string e2 = w.EntityOfRecord("r2");
  // Locks e2 under a lock ID other than that of the run below. No conflict here means that the
  // lock was obtained.
  EXPECT_FALSE(w.entities->FindLocked(testing::Ctx(), e2, "another-run").conflict());

  std::string plan_key = platform::uuid::New();
  // r1's stored version locks e1 first; the link to r2 then meets the other run's lock.
  auto store = w.RunStore();
  // Process is called directly because a lock conflict is returned in the AttemptResult, not
  // thrown, and the test needs to look into it.
  const execution::AttemptResult result =
      Process(testing::Ctx(), store,
              {Rec("r1", Person("Anna", "Smith", "a@x")), Rec("r4", Person("Bob", "Jones", "d@x"))},
              plan_key, {});
  // As the store was made by the test itself, closing what the run registered on it falls to the
  // test too.
  store->closer_registry.Close();
  // An ASSERT, since the lines below dereference the conflict.
  ASSERT_TRUE(result.IsLockConflict());
  EXPECT_EQ(result.conflict->entity_id, e2);
  const errors::Error& err = result.conflict->error;
  EXPECT_TRUE(errors::IsOfType(err, e::Locked()));
  EXPECT_EQ(e::EntityIDOf(err), e2);
  EXPECT_EQ(e::PlanKeyOf(err), PlanStorageKey(plan_key));
  EXPECT_EQ(e::RecordIDsOf(err), (std::vector<std::string>{"r1", "r4"}));
  // Locked again by the link search under the same lock: listed once per locking.
  EXPECT_THAT(e::LockedEntityIDsOf(err).value_or(std::vector<std::string>{}),
              ::testing::AllOf(::testing::Not(IsEmpty()), ::testing::Each(e1)));
  EXPECT_THAT(w.LockedEntityRows(), ElementsAre(e2));  // only the other run's lock remains
  EXPECT_FALSE(w.plans->Holds(PlanStorageKey(plan_key)));
}

TEST(ProcessTest, FaultWhilePreparingReleasesTheLocks) {
  World w;
  w.Submit({Rec("r1", Person("Anna", "Smith", "a@x"))});
  std::string entity_id = w.EntityOfRecord("r1");
  // The link search locks the entity; the duplicate search's index look-up then faults.
  w.index->FaultAtLookup(2);
  // The fault is no errors::Error, so it gets no properties and passes through with its own type,
  // but the locks must be released just the same.
  EXPECT_THROW(w.Submit({Rec("r3", Person("Anna", "Smith", "c@x"))}), std::runtime_error);
  EXPECT_THAT(w.last_store->locked_entities.AsSlice(), ElementsAre(entity_id));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(ProcessTest, RefusedBatchesStoreNothing) {
  World w;
  // In the second case the repeated ID is first and third, so comparing neighbours would not find
  // it. In the third, the explicit length 5 keeps the bytes after the NUL; built from the literal
  // alone, the string would end after "An".
  struct Case {
    std::vector<plugin_api::Record> batch;
    const errors::ErrorType& type;
    std::string text;
  } cases[] = {
      {{}, e::MissingData(), "zembrio.missing_data: a request must contain at least one record"},
      {{Rec("a", Person("A", "A", "a@a")), Rec("b", Person("B", "B", "b@b")),
        Rec("a", Person("A", "A", "a@a"))},
       e::DuplicateIDs(),
       "zembrio.duplicate_ids: a single request contains the same ID (a) multiple times"},
      // Queued before submissions refused it (a journal of an earlier run): never storable.
      {{Rec("n", Json{{"first", std::string("An\0na", 5)}, {"address", {{"city", "Bern"}}}})},
       e::InvalidJSON(),
       "zembrio.invalid_json: invalid record \"n\": first must not contain a NUL byte"},
  };
  for (const Case& c : cases) {
    try {
      w.Submit(c.batch);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const errors::Error& err) {
      EXPECT_TRUE(errors::IsOfType(err, c.type));
      EXPECT_TRUE(errors::HasTrait(err, e::TraitPermanent()));
      EXPECT_EQ(err.Text(), c.text);
    }
  }
  // One world serves all the cases, so this single check after the loop covers each of them.
  EXPECT_THAT(w.entities->EntityIDs(), IsEmpty());
  EXPECT_THAT(w.stream->Take(), IsEmpty());
}

}  // namespace
}  // namespace core::assemble

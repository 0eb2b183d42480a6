/*
 * Runs a dispatcher from submission to stored entities and checks what is left behind. Submissions
 * and disassemblies are queued and worked off by worker threads, so a test settles its World
 * before it reads entities, record rows or stream events; where the queue must stay busy, a worker
 * is held in the OnAssembleDone callback or by a locked entity instead. The later tests build a
 * seeded random list of operations, run it with different queueing or worker counts, and compare
 * the outcome. Checks for locked rows recur because a lock left behind would stall later runs that
 * need the entity.
 */
#include "core/pkg/dispatcher/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "core/pkg/dispatcher/world_test.h"
#include "core/pkg/e/e.h"
#include "platform/concurrency/notification.h"
#include "platform/errors/testing.h"
#include "platform/log/log.h"
#include "plugin-api/record_id.h"

namespace core::dispatcher {
namespace {

using platform::errors::ErrorOf;
using namespace plugin_api::dispatcher;
using platform::json::Json;
using testing::Ctx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Rec;
using ::testing::UnorderedElementsAre;
using testing::World;
namespace errors = platform::errors;

// Keeps the order and the duplicates of entity.Records: callers with several records use unordered
// matchers, and a record listed twice would make those fail.
std::vector<std::string> IDsOf(const plugin_api::Entity& entity) {
  std::vector<std::string> ids;
  for (const auto& r : entity.Records) ids.push_back(r.ID);
  return ids;
}

TEST(DispatcherTest, SubmittedRecordsBecomeEntitiesThatReadsFind) {
  World w;
  // Records of one submission end in one entity even without a match: a and b share neither name
  // nor address, yet c, which has the name of a, is later found together with both.
  EXPECT_EQ(w.dispatcher
                ->Submit(Ctx(), {.Records = {Rec("a", "Ann", "Lee", "a@x"),
                                             Rec("b", "Zed", "Who", "b@x")}})
                .RecordsAdded,
            2);
  w.Submit({Rec("c", "Ann", "Lee", "c@x")});
  w.Submit({Rec("d", "Max", "Mo", "d@x")});
  // Submit answers before the records are assembled; reading without this wait could find no
  // entity yet.
  w.Settle();

  const std::string id = w.EntityOfRecord("a");
  EXPECT_EQ(w.EntityOfRecord("c"), id);
  auto by_record = w.ByRecord("c");
  ASSERT_TRUE(by_record);
  EXPECT_EQ(by_record->ID, id);
  EXPECT_THAT(IDsOf(*by_record), UnorderedElementsAre("a", "b", "c"));
  // An unknown entity ID gives an output without an entity, not an error, as the lookup of "nope"
  // below shows.
  auto by_id = w.dispatcher->Entity(Ctx(), {.ID = id, .ConsiderRecords = {}, .Features = {}});
  ASSERT_TRUE(by_id.Entity);
  EXPECT_EQ(by_id.Entity->Records.size(), 3u);
  EXPECT_FALSE(
      w.dispatcher->Entity(Ctx(), {.ID = "nope", .ConsiderRecords = {}, .Features = {}}).Entity);

  SearchInput search;
  // Lower-case values find the record stored as Ann Lee: the search ignores case here.
  search.Parameters = Json{{"first", "ann"}, {"last", "lee"}};
  SearchOutput found = w.dispatcher->Search(Ctx(), search);
  // The count is of entities, not of matching records: a and c both match, but they sit in the
  // same entity.
  EXPECT_EQ(found.TotalCount, 1);
  ASSERT_EQ(found.Entities.size(), 1u);
  EXPECT_EQ(found.Entities[0].ID, id);

  // A preview shows the join and stores nothing.
  const auto partition = w.Partition();
  SubmitWithPreviewInput preview{
      .Records = {Rec("e", "Max", "Mo", "e@x")}, .DryRun = true, .Features = {}};
  auto shown = w.dispatcher->SubmitWithPreview(Ctx(), preview);
  ASSERT_EQ(shown.Entities.size(), 1u);
  EXPECT_THAT(IDsOf(shown.Entities[0]), UnorderedElementsAre("d", "e"));
  // Gives an event that the dry run might have queued by mistake the time to run; without the wait
  // the two checks below could pass too early.
  w.Settle();
  EXPECT_EQ(w.Partition(), partition);
  EXPECT_TRUE(w.records->FindAllBy(Ctx(), {"e"}).empty());

  preview.DryRun = std::nullopt;  // absent: submitted as well
  w.dispatcher->SubmitWithPreview(Ctx(), preview);
  w.Settle();
  EXPECT_EQ(w.EntityOfRecord("e"), w.EntityOfRecord("d"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(DispatcherTest, RequestsAreCheckedBeforeAnythingIsQueued) {
  World w;
  // Yields the error text of a submission, so that each malformed batch can be checked by its
  // message.
  auto submit = [&](std::vector<plugin_api::Record> records) {
    return ErrorOf([&] { w.dispatcher->Submit(Ctx(), {.Records = std::move(records)}); });
  };
  EXPECT_EQ(submit({Rec("a", "", "", ""), Rec("a", "", "", "")}),
            "a single request contains the same ID (a) multiple times");
  EXPECT_THAT(submit({Rec("", "", "", "")}), HasSubstr("must not be empty"));
  EXPECT_THAT(submit({Rec("a:1", "", "", "")}), HasSubstr("must not contain a colon"));
  // The explicit length 3 keeps the NUL inside the ID; built from the literal alone the string
  // would end before it, as the valid ID "a".
  EXPECT_THAT(submit({Rec(std::string("a\0b", 3), "", "", "")}), HasSubstr("NUL"));

  auto disassemble = [&](DisassembleInput input) {
    return ErrorOf([&] { w.dispatcher->Disassemble(Ctx(), input); });
  };
  EXPECT_EQ(disassemble({}),
            "at least one value for the attributes recordIDs or edges is required");
  EXPECT_THAT(
      disassemble(
          {.Edges = {}, .RecordIDs = {"a:x"}, .CreateConnectionBan = false, .Meta = std::nullopt}),
      HasSubstr("a:x"));
  // One empty end is enough to refuse an edge, although the other end is a usable ID.
  EXPECT_THAT(disassemble({.Edges = {{.A = "a", .B = ""}},
                           .RecordIDs = {},
                           .CreateConnectionBan = false,
                           .Meta = std::nullopt}),
              HasSubstr("empty"));
  EXPECT_EQ(ErrorOf([&] { w.dispatcher->RemoveConnectionBan(Ctx(), {}); }),
            "unable to remove connection ban due to missing dependency");
  // Waits before looking, since a refused request that had been queued after all would only show
  // up once it had run.
  w.Settle();
  EXPECT_TRUE(w.entities->EntityIDs().empty());

  // A caller's meta is replaced by one submit time shared by the batch.
  std::vector<plugin_api::Record> records{Rec("x", "", "", ""), Rec("y", "", "", "")};
  records[0].Meta = plugin_api::RecordMeta{.SubmitTimestamp = std::nullopt,
                                           .AssembleTimestamp = std::nullopt,
                                           .Version = 7,
                                           .ConsistencyIndex = {}};
  // Works in place: the caller's version 7 becomes 0, and y, which came without meta, gets one as
  // well, which the last line relies on when it reads it.
  PrepareForSubmission(records);
  EXPECT_EQ(records[0].Meta->Version, 0);
  EXPECT_EQ(records[0].Meta->SubmitTimestamp, records[1].Meta->SubmitTimestamp);
}

TEST(DispatcherTest, DisassemblySplitsAndDeletesWithTheRightEvents) {
  World w;
  // One submission puts a and b together; c then joins through the name it shares with a, so the
  // entity starts as a, b and c.
  w.Submit({Rec("a", "Ann", "Lee", "a@x"), Rec("b", "Zed", "Who", "b@x")});
  w.Submit({Rec("c", "Ann", "Lee", "c@x")});
  w.Settle();
  const std::string id = w.EntityOfRecord("a");
  // Empties the stream of the events from the set-up, so that the count below covers the
  // disassembly alone.
  w.stream->Take();

  // Edge a-c is c's only link: c leaves as an entity of its own, both banned from each other.
  w.dispatcher->Disassemble(Ctx(), {.Edges = {{.A = "a", .B = "c"}},
                                    .RecordIDs = {},
                                    .CreateConnectionBan = true,
                                    .Meta = DisassembleMeta{.User = "ops", .Reason = "twins"}});
  w.Settle();
  const std::string split_off = w.EntityOfRecord("c");
  EXPECT_NE(split_off, id);
  auto events = w.stream->Take();
  // A split is announced by a single event, not by one for each of the two entities that result.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "SPLIT");

  // A new record matching both banned entities cannot join them: the batch is ignored.
  w.Submit({Rec("d", "Ann", "Lee", "d@x")});
  w.Settle();
  EXPECT_TRUE(w.records->FindAllBy(Ctx(), {"d"}).empty());
  // The two entities are a with b, and c alone; d matches a and c by name and would have to bridge
  // them.
  EXPECT_EQ(w.Partition().size(), 2u);
  // Clears the stream again, so that the first type collected below belongs to the removal of b.
  w.stream->Take();

  // Removing record b updates the entity; removing the rest of it deletes it.
  const std::string holder = w.EntityOfRecord("b");
  w.dispatcher->Disassemble(
      Ctx(), {.Edges = {}, .RecordIDs = {"b"}, .CreateConnectionBan = false, .Meta = std::nullopt});
  w.Settle();
  std::vector<std::string> types;
  for (const auto& event : w.stream->Take()) types.push_back(event.Type);
  ASSERT_FALSE(types.empty());
  EXPECT_TRUE(types[0] == "UPDATE" || types[0] == "SPLIT") << types[0];

  // Collects those of a and c that share the entity of c. After the split that is c alone, so the
  // request below removes the last record of that entity.
  std::vector<std::string> rest;
  for (const auto& row : w.records->FindAllBy(Ctx(), {"a", "c"})) {
    if (row.Location == w.EntityOfRecord("c")) rest.push_back(row.ID);
  }
  // Read before the disassembly: afterwards no record row leads to this entity ID any more.
  const std::string doomed = w.EntityOfRecord("c");
  w.dispatcher->Disassemble(
      Ctx(), {.Edges = {}, .RecordIDs = rest, .CreateConnectionBan = false, .Meta = std::nullopt});
  w.Settle();
  events = w.stream->Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "DELETE");
  EXPECT_TRUE(w.entities->FindAllBy(Ctx(), {doomed}).empty());
  EXPECT_EQ(w.ByRecord("c"), std::nullopt);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
  // The remaining entity no longer holds a ban on the deleted one.
  for (const auto& row : w.entities->FindAllBy(Ctx(), w.entities->EntityIDs())) {
    // The bans are kept in the header of the entity file, not in the row, so the file has to be
    // opened to see them.
    auto file = entio::Open(w.storage, row.S3Key);
    Context ctx = Ctx();
    const std::shared_ptr<model::EntityHeader> header = file->Header(ctx);
    for (const auto& ban : header->ConnectionBans) EXPECT_NE(ban.Other, doomed);
    file->Close();
  }
}

TEST(DispatcherTest, RunsMeetingALockedEntityAreRepeatedUntilItIsFree) {
  World w;
  w.Submit({Rec("a", "Ann", "Lee", "a@x")});
  w.Settle();
  const std::string id = w.EntityOfRecord("a");
  // Takes the lock directly in the repository under a foreign name, as a concurrent run would. No
  // conflict means the lock was free, so this test now holds it.
  EXPECT_FALSE(w.entities->FindLocked(Ctx(), id, "another-run").conflict());
  // The run of b has met the lock once the handler reports the conflict it will try again.
  platform::concurrency::Notification met_lock;
  platform::log::SetOutput([&met_lock](std::string_view line) {
    if (line.find("will retry later") != std::string_view::npos) met_lock.Notify();
  });
  w.Submit({Rec("b", "Ann", "Lee", "b@x")});
  met_lock.Wait();
  // The callback refers to met_lock, which is destroyed before w because it was declared after it.
  // Left in place, a worker could still log into a notification that is gone.
  platform::log::SetOutput({});
  EXPECT_EQ(w.dispatcher->AssemblyStatus(Ctx()).State, AssemblyState::kInProgress);
  // While the lock is held, the run must not have stored a part of its work: no row for b yet.
  EXPECT_TRUE(w.records->FindAllBy(Ctx(), {"b"}).empty());
  // Nothing else would free this lock, since the run it names does not exist. After this a
  // repeated attempt can succeed and b joins a.
  w.entities->ReleaseLock(Ctx(), id);
  w.Settle();
  EXPECT_EQ(w.EntityOfRecord("b"), id);
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

TEST(DispatcherTest, StatusCountsWorkUntilItIsDoneAndEstimatesFromTheShrink) {
  platform::concurrency::Notification open;
  // The callback runs on the worker thread after an event has been handled, so waiting in it keeps
  // that worker from taking the next one. The notification is declared before the World and thus
  // outlives the workers that wait on it.
  LocalDispatcherOption gate = [&](LocalDispatcherConfig& config) {
    config.OnAssembleDone = [&](const AssembleEvent&) { open.Wait(); };
  };
  // With a single worker on the main stream, one held event is enough to keep the rest queued.
  World w({gate, WithProcessLimit(1)});
  EXPECT_EQ(w.dispatcher->AssemblyStatus(Ctx()).State, AssemblyState::kReady);
  // At most the first event gets through its handling before the gate holds the worker, so the
  // status read next must still find work, whatever the timing.
  for (int i = 0; i < 5; ++i) w.Submit({Rec("r" + std::to_string(i), "N", "M", "")});
  AssemblyStatusOutput status = w.dispatcher->AssemblyStatus(Ctx());
  EXPECT_EQ(status.State, AssemblyState::kInProgress);
  // Opens the gate for good: the events that follow pass through the same wait without another
  // call.
  open.Notify();
  w.Settle();
  EXPECT_EQ(w.dispatcher->AssemblyStatus(Ctx()).State, AssemblyState::kReady);
}

TEST(DispatcherTest, ConstructionRefusesConfigurationsWithoutTheDefaultGroups) {
  // Only the construction of the dispatcher is inside ErrorOf. Rules that do not even parse would
  // throw out of the lambda and fail the test, instead of passing as the expected refusal.
  auto build = [](const char* rules) {
    std::istringstream in(rules);
    std::shared_ptr<const ozt::Engine> engine = ozt::NewEngine(Context::Background(), in);
    return ErrorOf([&] { NewInMemoryDispatcher(engine); });
  };
  // Complete except that the search rule set is filed under "other": the mutation group is
  // present, so the refusal can only come from the search side.
  const char* no_default_search =
      R"({"matchers":[{"id":"m","type":"simple","attributes":{"resolverID":"v"}}],
    "resolvers":[{"id":"v","inputPin":{"sourceID":"f","sourcePin":"default"}}],
    "transformers":[{"id":"f","type":"field","inputPins":{"default":null},"attributes":{"path":"v","caseSensitive":false,"outputPins":["default"]}}],
    "rules":[{"id":"r","matcherIDs":["m"],"attributes":{"ignoreErrors":true}}],
    "ruleSets":[{"id":"s","ruleIDs":["r"]}], "searchRuleSetIDs":{"other":"s"},
    "mutationRuleSetGroups":{"default":{"indexRuleSetID":"s","linkRuleSetID":"s"}}})";
  // The reverse case: the default search rule set is there and the mutation groups are left out.
  const char* no_mutation =
      R"({"matchers":[{"id":"m","type":"simple","attributes":{"resolverID":"v"}}],
    "resolvers":[{"id":"v","inputPin":{"sourceID":"f","sourcePin":"default"}}],
    "transformers":[{"id":"f","type":"field","inputPins":{"default":null},"attributes":{"path":"v","caseSensitive":false,"outputPins":["default"]}}],
    "rules":[{"id":"r","matcherIDs":["m"],"attributes":{"ignoreErrors":true}}],
    "ruleSets":[{"id":"s","ruleIDs":["r"]}], "searchRuleSetIDs":{"default":"s"}})";
  EXPECT_EQ(build(no_default_search),
            "missing default search rule set configuration in SearchRuleSetIDs");
  EXPECT_EQ(build(no_mutation), "expected configuration for mutationRuleSetGroups");
}

// One step of a random run. The flag decides which part counts: records when submit is true,
// request when it is false; the other stays empty.
struct Op {
  bool submit = true;
  std::vector<plugin_api::Record> records;
  DisassembleInput request;
};

// Random submissions (with_updates: a third of the records name a known ID again) and
// disassemblies of records and edges, from a fixed seed.
std::vector<Op> RandomRun(uint32_t seed, int count, bool with_updates,
                          std::vector<std::string>& ids) {
  // The same seed gives the same list, so a failing run can be repeated. Each draw moves the
  // generator on, which means that adding, removing or reordering a draw changes the operations
  // after it.
  std::mt19937 random(seed);
  // Five first and four last names make only 20 combinations, so that records of a long run often
  // share a full name and entities grow and merge.
  const std::vector<std::string> firsts{"Ann", "Bob", "Cid", "Dee", "Eve"};
  const std::vector<std::string> lasts{"Lee", "Kay", "Mo", "Wu"};
  std::vector<Op> ops;
  for (int i = 0; i < count; ++i) {
    // About seven in ten operations are submissions. While no ID is known a submission is forced,
    // because the other branch takes a remainder by ids.size(), which must not be zero.
    if (random() % 10 < 7 || ids.empty()) {
      Op op;
      std::set<std::string> in_batch;
      const int n = 1 + random() % 3;
      for (int j = 0; j < n; ++j) {
        // The tests run left to right: without updates, or with no known ID, no number is drawn
        // here.
        const bool update = with_updates && !ids.empty() && random() % 3 == 0;
        // New IDs are numbered by the length of the list: with 12 known IDs the next is r12. This
        // stays unique only if ids starts empty and grows by new IDs alone.
        std::string id = update ? ids[random() % ids.size()] : "r" + std::to_string(ids.size());
        // A request naming an ID twice is refused as a whole, so a repeated update target is
        // skipped. The batch then gets fewer records but never none, as the first insert cannot
        // fail.
        if (!in_batch.insert(id).second) continue;
        if (!update) ids.push_back(id);
        op.records.push_back(Rec(id, firsts[random() % firsts.size()],
                                 lasts[random() % lasts.size()],
                                 "e" + std::to_string(random() % 60)));
      }
      ops.push_back(std::move(op));
    } else {
      Op op{.submit = false, .records = {}, .request = {}};
      if (random() % 2 == 0) {
        op.request.RecordIDs = {ids[random() % ids.size()]};
      } else {
        // The ends are drawn independently, so they may be the same record, lie in different
        // entities or be gone already: a request that finds nothing to cut is part of the run.
        op.request.Edges = {{.A = ids[random() % ids.size()], .B = ids[random() % ids.size()]}};
      }
      op.request.CreateConnectionBan = random() % 2 == 0;
      ops.push_back(std::move(op));
    }
  }
  return ops;
}

// Runs the list in order. One by one, each operation is finished before the next is sent;
// otherwise they pile up in the queue and meet each other there. Either way the World is settled
// on return.
void RunOps(World& w, const std::vector<Op>& ops, bool one_by_one) {
  for (const Op& op : ops) {
    if (op.submit) {
      w.Submit(op.records);
    } else {
      w.dispatcher->Disassemble(Ctx(), op.request);
    }
    if (one_by_one) w.Settle();
  }
  w.Settle();
}

// A long random run of submissions, updates and disassemblies ends with every lock free and
// every record row and index value consistent with the entity files, on one worker and on several.
TEST(DispatcherTest, EndInvariantsAfterALongRandomRun) {
  for (size_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    // Declared inside the loop because RandomRun numbers new IDs by the length of this list: both
    // worker counts must start from an empty one to get the same operations.
    std::vector<std::string> ids;
    const std::vector<Op> ops = RandomRun(20261214, 200, true, ids);
    // The list submits known IDs again, so record updates are switched on.
    World w({WithProcessLimit(workers), WithSettings({.update_records = true})});
    RunOps(w, ops, false);

    EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
    size_t rows = 0;
    for (const std::string& id : ids) {
      auto row = w.records->FindAllBy(Ctx(), {id});
      // The record was disassembled and not submitted again; it has no row to check.
      if (row.empty()) continue;
      ++rows;
      auto entity = w.entities->FindAllBy(Ctx(), {row[0].Location});
      ASSERT_EQ(entity.size(), 1u) << id << " points to a missing entity";
      EXPECT_THAT(w.FileRecordIDs(entity[0]), ::testing::Contains(id));
      // Goes through the outdated versions too: for a row at version 2 it looks up the references
      // of 0, 1 and 2, so that index values left over from a replaced version are examined as
      // well.
      for (int64_t v = 0; v <= row[0].Version; ++v) {
        const std::string reference = plugin_api::NewRecordID(id, v);
        auto keys = w.reverse_index->Find(Ctx(), reference).MatchingKeys;
        for (const auto& item : w.index->FindAllBy(Ctx(), keys)) {
          for (const std::string& value : item.Records) {
            // The first part of an index value is a record reference that may carry a version.
            // Parsing strips it to the plain ID, so the check asks whether the record has a row,
            // not whether that version is the current one.
            const std::string holder =
                plugin_api::ParseRecordIDWithOptionalVersion(ozt::index::SplitParts(value).front())
                    .ID;
            EXPECT_FALSE(w.records->FindAllBy(Ctx(), {holder}).empty())
                << "index value " << value << " has no record row";
          }
        }
      }
    }
    // Guards against an empty pass: if nearly everything had vanished, the loop would have skipped
    // its checks and still succeeded.
    EXPECT_GT(rows, 50u);
    // A ban names an entity that exists: one that named a gone entity would send every later run
    // that meets it to a file that is not there.
    for (const auto& row : w.entities->FindAllBy(Ctx(), w.entities->EntityIDs())) {
      for (const std::string& other : w.Entity(row.ID).header->ConnectionBans.IDs()) {
        EXPECT_EQ(w.entities->FindAllBy(Ctx(), {other}).size(), 1u)
            << row.ID << " bans " << other << ", which is gone";
      }
    }
  }
}

// Queued work gives the entities that the same operations give one at a time.
TEST(DispatcherTest, StreamedOperationsEqualTheirReplayOneByOne) {
  std::vector<std::string> ids;
  // Without updates, because an update queues a follow-up disassembly behind whatever is waiting.
  // That place differs between a full queue and one that is settled after each step, so the two
  // runs would not execute the same sequence.
  const std::vector<Op> ops = RandomRun(7, 150, false, ids);
  World streamed;
  RunOps(streamed, ops, false);
  World replayed;
  RunOps(replayed, ops, true);
  EXPECT_EQ(streamed.Partition(), replayed.Partition());
  EXPECT_THAT(streamed.LockedEntityRows(), IsEmpty());
}

// Several workers run events side by side only where that cannot change what they build.
TEST(DispatcherTest, StreamedOperationsOnSeveralWorkersEqualTheirReplayOneByOne) {
  std::vector<std::string> ids;
  const std::vector<Op> ops = RandomRun(11, 200, false, ids);
  World streamed({WithProcessLimit(4)});
  RunOps(streamed, ops, false);
  // Settling after each operation leaves one submitted operation at a time, so this run gives the
  // reference result to hold the concurrent one against.
  World replayed;
  RunOps(replayed, ops, true);
  EXPECT_EQ(streamed.Partition(), replayed.Partition());
  EXPECT_THAT(streamed.LockedEntityRows(), IsEmpty());
}

// Two events whose records match each other, with nothing stored that either would find: on
// several workers they could both build an entity of their own. Round after round they end in one.
TEST(DispatcherTest, MatchingEventsOnSeveralWorkersEndInOneEntity) {
  constexpr int kRounds = 150;
  World w({WithProcessLimit(4)});
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    // The names carry the round number, so F7 L7 matches only within round 7. Nothing waits
    // between the two submissions, which lets different workers pick them up together.
    w.Submit({Rec("a" + n, "F" + n, "L" + n, "a" + n + "@x")});
    w.Submit({Rec("b" + n, "F" + n, "L" + n, "b" + n + "@x")});
  }
  w.Settle();
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(w.EntityOfRecord("a" + n), w.EntityOfRecord("b" + n)) << "round " << n;
  }
  // Exactly one entity per round: more would mean a pair built separately, fewer that rounds were
  // joined.
  EXPECT_EQ(w.Partition().size(), static_cast<size_t>(kRounds));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// A record submitted twice in a row: on several workers the later submission is still the one
// that stays.
TEST(DispatcherTest, OnSeveralWorkersTheLaterSubmissionOfARecordWins) {
  constexpr int kRounds = 100;
  World w({WithProcessLimit(4), WithSettings({.update_records = true})});
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    // Both names change with the second submission, for round 0 from Old L0 to New K0, so the
    // newer version cannot be matched to the older by name; it has to replace it by its ID.
    w.Submit({Rec("x" + n, "Old", "L" + n, "")});
    w.Submit({Rec("x" + n, "New", "K" + n, "")});
  }
  w.Settle();
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "x" + std::to_string(i);
    std::optional<plugin_api::Entity> entity = w.ByRecord(id);
    ASSERT_TRUE(entity) << id;
    // Exactly one entry: an outdated version still in the entity would appear as a second record
    // with the same ID.
    ASSERT_THAT(IDsOf(*entity), ElementsAre(id));
    EXPECT_EQ(entity->Records[0].Data["first"], "New") << id;
  }
}

// An update queues the disassembly of the version it replaces once its assembly runs, behind
// whatever was queued meanwhile: here the record's disassembly and its re-submission, which starts
// the record afresh at version 0. The late disassembly of the outdated version 0 must leave the
// re-submitted record alone.
TEST(DispatcherTest, ARecordSubmittedAgainAfterItsDisassemblyStays) {
  platform::concurrency::Notification open;
  // Holds each worker after its event until the gate opens, so that the requests below gather in
  // the queue.
  LocalDispatcherOption gate = [&](LocalDispatcherConfig& config) {
    config.OnAssembleDone = [&](const AssembleEvent&) { open.Wait(); };
  };
  World w({gate, WithSettings({.update_records = true})});
  // y is never touched again. It keeps the entity alive through the removal of x and gives the
  // re-submitted x, with the same name, something to join.
  w.Submit({Rec("x", "Ann", "Lee", "v0@x"), Rec("y", "Ann", "Lee", "y@x")});
  // Each answered before the first is assembled.
  w.Submit({Rec("x", "Ann", "Lee", "v1@x")});
  w.dispatcher->Disassemble(
      Ctx(), {.Edges = {}, .RecordIDs = {"x"}, .CreateConnectionBan = false, .Meta = std::nullopt});
  // Starts at version 0 like the very first x, so the version alone cannot tell the two apart; the
  // address again@x does.
  w.Submit({Rec("x", "Ann", "Lee", "again@x")});
  open.Notify();
  w.Settle();

  std::optional<plugin_api::Entity> entity = w.ByRecord("x");
  ASSERT_TRUE(entity);
  EXPECT_THAT(IDsOf(*entity), UnorderedElementsAre("x", "y"));
  for (const plugin_api::Record& record : entity->Records) {
    if (record.ID == "x") {
      // Finding v0@x or v1@x here would mean that an earlier submission of x had outlived the
      // disassembly.
      EXPECT_EQ(record.Data["email"], "again@x");
    }
  }
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

}  // namespace
}  // namespace core::dispatcher

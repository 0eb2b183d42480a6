/*
 * Runs the handler against a test world and checks what becomes of each kind of failure:
 * dead-lettered, thrown back, repeated or answered item by item. The fixture builds the handler on
 * a store taken from the world, so tests prepare records and locks through the world and read the
 * effects back from it. Captured log lines matter because Handle returns nullopt both for finished
 * work and for a dead-lettered batch. The last test leaves the handler aside and covers the
 * reading of queue records.
 */
#include "core/internal/pkg/handler/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/internal/pkg/testworld/world.h"
#include "core/pkg/e/e.h"

namespace core::handler {
namespace {

using assemble::testing::Ctx;
using assemble::testing::LogCapture;
using assemble::testing::Person;
using assemble::testing::Rec;
using assemble::testing::ScopedEnv;
using platform::json::Json;
using namespace plugin_api::dispatcher;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace errors = platform::errors;

// Each call makes a new plan key, so two batches never share a stored plan. The empty source marks
// in-process work, for which CreateResponse throws the error whatever the partial-batch setting
// is.
AssembleInvocationEvent Batch(AssembleEvent event) {
  return AssembleInvocationEvent{
      .Records = {AssembleInvocationRecord{
          .PlanKey = platform::uuid::New(), .AssembleEvent = std::move(event), .Source = ""}}};
}

// Members initialise in the order declared: base needs world, and handler needs base. Destruction
// runs the other way, so the order must stay.
struct Fixture {
  assemble::testing::World world;
  std::shared_ptr<client::Store> base = world.RunStore();
  std::shared_ptr<AssemblerHandler> handler = NewAssemblerHandler(base);
};

TEST(HandlerTest, PermanentErrorsAreDeadLetteredTemporaryOnesReturned) {
  Fixture f;
  LogCapture logs;
  struct Case {
    std::string name;
    AssembleEvent event;
    std::string message;  // of the error
    bool permanent;
  } cases[] = {
      {"disassembly without records or edges", NewDisassembleEvent(DisassembleInput{}),
       "at least one value for the attributes recordIDs or edges is required", true},
      {"assembly payload of the wrong kind",
       AssembleEvent{.Type = "ASSEMBLE",
                     .Payload = std::make_shared<const EventPayload>(DisassembleInput{}),
                     .Flags = {}},
       "recovering from panic: payload of an ASSEMBLE event is no record list, stack: ", true},
      {"unknown type", AssembleEvent{.Type = "NAP", .Payload = nullptr, .Flags = {}},
       "invalid type NAP", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AssembleInvocationEvent batch = Batch(c.event);
    if (c.permanent) {
      // Nullopt here means that the dead letter was written, not that the work was done; the log
      // line tells the two apart.
      EXPECT_EQ(f.handler->Handle(Ctx(), batch), std::nullopt);
      auto lines = logs.WithMessage("received permanent error, writing into dead-letter-queue");
      ASSERT_FALSE(lines.empty());
      // The capture spans the whole loop and the second Handle below logs the same message again,
      // so only the newest line is sure to belong to this call.
      EXPECT_THAT(lines.back()["error"].get<std::string>(), HasSubstr(c.message));

      // WritePermanentError asks for the stream on every call, so a variable set after the handler
      // was built still takes effect. Its catch then hands the permanent error back and
      // CreateResponse throws it. The setting ends with this block, before the next case.
      ScopedEnv queue("DEAD_LETTER_QUEUE", "dlq");  // a dead letter that cannot be written
      EXPECT_THROW(f.handler->Handle(Ctx(), batch), errors::Error);
    } else {
      try {
        f.handler->Handle(Ctx(), batch);
        ADD_FAILURE() << "no error";
      } catch (const errors::Error& err) {
        // The text matches exactly because RunOne throws this one as an Error, which RunBatch
        // keeps as it is. The broken invariant above goes through the panic conversion and gains a
        // prefix and a stack.
        EXPECT_EQ(err.Text(), c.message);
      }
      EXPECT_FALSE(logs.WithMessage("received temporary error, will retry later").empty());
    }
  }
}

TEST(HandlerTest, PermanentErrorsAreLoggedWithTheEventsRecordIDs) {
  Fixture f;
  LogCapture logs;
  f.world.Submit({Rec("a", Person("Ann", "Lee", "a@x"))});
  f.world.Submit({Rec("b", Person("Bob", "Kay", "b@x"))});
  // The two records describe different people and sit in separate entities, so a request naming
  // both cannot come down to the single entity that disassembly expects.
  const auto batch = Batch(NewDisassembleEvent(DisassembleInput{
      .Edges = {}, .RecordIDs = {"a", "b"}, .CreateConnectionBan = false, .Meta = std::nullopt}));
  EXPECT_EQ(f.handler->Handle(Ctx(), batch), std::nullopt);
  auto lines = logs.WithMessage("received permanent error, writing into dead-letter-queue");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["recordIDs"], Json::array({"a", "b"}));
  EXPECT_THAT(lines[0]["error"].get<std::string>(), HasSubstr("expected exactly 1 entity"));
  EXPECT_THAT(f.world.LockedEntityRows(), IsEmpty());
}

TEST(HandlerTest, LockConflictsAreRepeatedUntilTheLockIsFree) {
  Fixture f;
  f.world.Submit({Rec("a", Person("Ann", "Lee", "a@x"))});
  const std::string id = f.world.EntityOfRecord("a");
  // Takes the lock for another holder; the absence of a conflict shows that the entity was free
  // until now.
  EXPECT_FALSE(f.world.entities->FindLocked(Ctx(), id, "someone-else").conflict());
  LogCapture logs;
  // Handle sleeps between repeats on the calling thread, so it needs a thread of its own while
  // this one releases the lock.
  auto run = std::async(std::launch::async, [&] {
    return f.handler->Handle(Ctx(),
                             Batch(NewAssembleEvent({Rec("a2", Person("Ann", "Lee", "x@x"))})));
  });
  // Two warnings mean that the first run and one repeat both met the lock. The waits so far are
  // below 50 and 100 ms, and the default limit of 30 conflicts leaves plenty of repeats for the
  // release to be noticed.
  while (logs.WithMessage("received temporary error, will retry later").size() < 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  f.world.entities->ReleaseLock(Ctx(), id);
  EXPECT_EQ(run.get(), std::nullopt);
  EXPECT_EQ(f.world.EntityOfRecord("a2"), id);
  EXPECT_THAT(f.world.LockedEntityRows(), IsEmpty());
}

TEST(HandlerTest, AGivenUpPlanReleasesItsLocksAndIsDropped) {
  Fixture f;
  f.world.Submit({Rec("a", Person("Ann", "Lee", "a@x"))});
  const std::string id = f.world.EntityOfRecord("a");
  f.world.stream->FailNextWrites(1);  // the plan fails after locking and before releasing
  const auto batch = Batch(NewAssembleEvent({Rec("b", Person("Ann", "Lee", "b@x"))}));
  EXPECT_THROW(f.handler->Handle(Ctx(), batch), errors::Error);
  // The failed run leaves its lock behind; without this check the empty list expected below would
  // prove nothing.
  ASSERT_THAT(f.world.LockedEntityRows(), ::testing::ElementsAre(id));

  // Handle does not clean up after a failure, since a later attempt under the same plan key may
  // still need the plan. Only giving the work up calls for this step.
  ReleaseAbandonedPlan(Ctx(), *f.base, batch.Records[0]);
  EXPECT_THAT(f.world.LockedEntityRows(), IsEmpty());
  EXPECT_FALSE(f.world.plans->Holds(
      PlanStorageKey(batch.Records[0].AssembleEvent, batch.Records[0].PlanKey)));
}

TEST(HandlerTest, SettingsOfTheProgram) {
  // The partial setting is compared exactly, so "true" in lower case leaves it off. Null, empty
  // and "NONE" all keep the limit at 30, while any other provider lowers it to 2.
  struct Case {
    const char* serial;
    const char* partial;
    int max_lock_conflicts;
    bool partial_batch_response;
  } cases[] = {
      {nullptr, nullptr, 30, false},
      {"", "true", 30, false},
      {"NONE", "FALSE", 30, false},
      {"KINESIS", "TRUE", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial ? c.serial : "<unset>") + " " +
                 (c.partial ? c.partial : "<unset>"));
    const AssemblerHandlerConfig config = AssemblerHandlerConfigFromSettings(c.serial, c.partial);
    EXPECT_EQ(config.max_lock_conflicts, c.max_lock_conflicts);
    EXPECT_EQ(config.partial_batch_response, c.partial_batch_response);
  }

  // A failed batch from SQS is answered item by item when the program asks for it.
  assemble::testing::World world;
  AssemblerHandler partial(world.RunStore(),
                           {.max_lock_conflicts = 30, .partial_batch_response = true});
  AssembleInvocationEvent batch =
      Batch(AssembleEvent{.Type = "NAP", .Payload = nullptr, .Flags = {}});
  EXPECT_THROW(partial.Handle(Ctx(), batch), errors::Error);  // in-process work has no items
  // Source() reads the first record, so this one change turns the same failure from a thrown error
  // into a response.
  batch.Records[0].Source = "SQS";
  std::optional<AssembleInvocationResponse> response = partial.Handle(Ctx(), batch);
  ASSERT_TRUE(response);
  ASSERT_EQ(response->BatchItemFailures.size(), 1u);
  EXPECT_EQ(response->BatchItemFailures[0].ItemIdentifier, batch.Records[0].PlanKey);
}

TEST(HandlerTest, InvocationRecordsFromBothQueueKinds) {
  const std::string body = R"({"type":"DISASSEMBLE","payload":{"recordIDs":["a"]},"flags":null})";
  // {"data": Base64 of body}
  const std::string kinesis =
      R"({"kinesis":{"data":"eyJ0eXBlIjoiRElTQVNTRU1CTEUiLCJwYXlsb2FkIjp7InJlY29yZElEcyI6WyJhIl19LCJmbGFncyI6bnVsbH0=","partitionKey":"p","sequenceNumber":"7"}})";
  AssembleInvocationRecord k = ReadAssembleInvocationRecord(kinesis);
  EXPECT_EQ(k.Source, "KINESIS");
  // The partition key and the sequence number are joined by a slash: "p" and "7" give "p/7".
  EXPECT_EQ(k.PlanKey, "p/7");
  EXPECT_EQ(k.AssembleEvent.DisassembleRequest().RecordIDs, std::vector<std::string>{"a"});

  AssembleInvocationRecord s =
      ReadAssembleInvocationRecord(Json{{"messageId", "m1"}, {"body", body}}.dump());
  EXPECT_EQ(s.Source, "SQS");
  EXPECT_EQ(s.PlanKey, "m1");
  EXPECT_EQ(s.AssembleEvent.Type, "DISASSEMBLE");

  try {
    // An empty messageId counts as a missing one, and without a kinesis object no branch is left
    // but the error.
    ReadAssembleInvocationRecord(R"({"messageId":""})");
    ADD_FAILURE() << "no error";
  } catch (const errors::Error& err) {
    EXPECT_EQ(err.Text(), "invalid type for provided record");
  }
}

}  // namespace
}  // namespace core::handler

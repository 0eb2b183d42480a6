// The program's persistent dispatcher over what a crash can leave in its event journal, and the
// drain of an orderly stop.
#include "server/cmd/local/dispatcher.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/internal/pkg/execution/commands/notify_commands.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "server/cmd/local/engine_test.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/temp_dir_test.h"
#include "server/stream/entity_stream.h"

namespace server::cmd::local {
namespace {

namespace dispatcher = plugin_api::dispatcher;
namespace embedded = server::internal::embedded;
using platform::context::Context;

Context CallCtx() { return testing::Ctx(std::chrono::seconds(60)); }

plugin_api::Record LeeRecord(const std::string& id, const std::string& email) {
  return plugin_api::Record{
      .ID = id, .Data = {{"id", id}, {"lastName", "Lee"}, {"email", email}}, .Meta = std::nullopt};
}

dispatcher::AssembleEvent PreparedSubmission(plugin_api::Record record) {
  std::vector<plugin_api::Record> records{std::move(record)};
  core::dispatcher::PrepareForSubmission(records);
  return dispatcher::NewAssembleEvent(std::move(records));
}

// Lets the queued work finish and closes the store, as an orderly stop does.
void StopCore(Core& core) {
  ASSERT_TRUE(core.backend.drain(CallCtx()));
  core.backend = {};
  core.store->Close();
  core.store.reset();
}

// An update queues the disassembly of the version it replaced when its assembly runs: behind
// a disassembly and a re-submission of the record that were answered meanwhile. A crash leaves
// the three in the journal in that order; the next start must keep the re-submitted record.
TEST(PersistentDispatcherTest, ARecordSubmittedAgainAfterItsDisassemblyStaysAfterAReplay) {
  embedded::testing::TempDir dir;
  Args args;
  args.store_dir = dir.path();
  {
    Core core = NewDispatcher(testing::Engine(), stream::NewEntityStreamSubscription(), args);
    core.backend.dispatcher->Submit(CallCtx(),
                                    {.Records = {LeeRecord("x", "v0@x"), LeeRecord("y", "y@x")}});
    core.backend.dispatcher->Submit(CallCtx(), {.Records = {LeeRecord("x", "v1@x")}});
    StopCore(core);
  }
  {
    std::shared_ptr<embedded::Store> store = embedded::Open(dir.path());
    embedded::EventJournal journal(store);
    journal.Append(
        CallCtx(),
        dispatcher::NewDisassembleEvent(
            {.Edges = {}, .RecordIDs = {"x"}, .CreateConnectionBan = false, .Meta = std::nullopt}));
    journal.Append(CallCtx(), PreparedSubmission(LeeRecord("x", "again@x")));
    journal.Append(CallCtx(), dispatcher::NewDisassembleEvent(
                                  core::commands::DisassembleOutdatedRequest({"x:0"})));
    store->Close();
  }
  Core core = NewDispatcher(testing::Engine(), stream::NewEntityStreamSubscription(), args);
  dispatcher::EntityOutput found = core.backend.dispatcher->EntityByRecord(
      CallCtx(), {.ID = "x", .ConsiderRecords = {}, .Features = {}});
  ASSERT_TRUE(found.Entity);
  std::map<std::string, std::string> emails;
  for (const plugin_api::Record& record : found.Entity->Records) {
    emails[record.ID] = record.Data.value("email", "");
  }
  EXPECT_EQ(emails, (std::map<std::string, std::string>{{"x", "again@x"}, {"y", "y@x"}}));
  StopCore(core);
}

// Drains a new core in memory, idle, with the stop's time out already; ends the process with 3
// when the drain finished, 4 when it answered false.
void DrainIdleCoreAfterTheTimeRanOut() {
  Core core = NewDispatcher(testing::Engine(), stream::NewEntityStreamSubscription(), Args{});
  auto [ctx, cancel] =
      platform::context::WithDeadline(Context::Background(), platform::context::Clock::now());
  std::_Exit(core.backend.drain(ctx) ? 3 : 4);
}

// A stop whose time the running requests took all of finds the assembly idle: the drain finishes
// (the finalizer only has to return) and says nothing of unfinished assembly, which would end the
// process at once with status 0.
TEST(DrainTest, TimeOutWithNothingLeftIsNoUnfinishedAssembly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(DrainIdleCoreAfterTheTimeRanOut(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace server::cmd::local

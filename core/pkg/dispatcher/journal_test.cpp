// The dispatcher over an event journal: a submission is journaled before it is answered (an
// empty one never) and removed once assembled, a journal that fails refuses the submission, a
// replay assembles what the journal holds, and an orderly stop finishes the follow-ups of an
// update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "core/pkg/client/storedamage.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "core/pkg/dispatcher/world_test.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/notification.h"
#include "platform/errors/testing.h"

namespace core::dispatcher {
namespace {

using plugin_api::dispatcher::AssembleEvent;
using testing::Ctx;
using ::testing::IsEmpty;
using testing::Rec;
using testing::World;

class MemoryJournalForTest : public client::EventJournal {
 public:
  std::string Append(const Context&, const AssembleEvent& event) override {
    platform::concurrency::MutexLock lock(mu_);
    if (refuse_) throw platform::errors::Error("no space left on device");
    std::string key = fmt::format("{:08d}", next_++);
    entries_.emplace(key, event);
    return key;
  }
  void Remove(const Context&, const std::string& key) override {
    platform::concurrency::MutexLock lock(mu_);
    entries_.erase(key);
  }
  std::vector<std::pair<std::string, AssembleEvent>> Entries(const Context&) override {
    platform::concurrency::MutexLock lock(mu_);
    return {entries_.begin(), entries_.end()};
  }
  size_t Size() {
    platform::concurrency::MutexLock lock(mu_);
    return entries_.size();
  }
  void Refuse() {
    platform::concurrency::MutexLock lock(mu_);
    refuse_ = true;
  }

 private:
  platform::concurrency::Mutex mu_;
  std::map<std::string, AssembleEvent> entries_ GUARDED_BY(mu_);
  int next_ GUARDED_BY(mu_) = 0;
  bool refuse_ GUARDED_BY(mu_) = false;
};

// Holds every finished event until opened.
class DoneGateForTest {
 public:
  LocalDispatcherOption Option() {
    return [this](LocalDispatcherConfig& config) {
      config.OnAssembleDone = [this](const AssembleEvent&) { open_.Wait(); };
    };
  }
  void Open() { open_.Notify(); }

 private:
  platform::concurrency::Notification open_;
};

TEST(JournaledDispatcher, KeepsASubmissionUntilItIsAssembled) {
  auto journal = std::make_shared<MemoryJournalForTest>();
  DoneGateForTest gate;
  World w({gate.Option(), WithEventJournal(journal)});
  w.Submit({Rec("a", "Ann", "Lee", "a@x")});
  w.Submit({Rec("b", "Ann", "Lee", "b@x")});
  EXPECT_EQ(journal->Size(), 2u);
  // An empty submission, also with a preview, is answered with nothing queued.
  EXPECT_EQ(w.dispatcher->Submit(Ctx(), {.Records = {}}).RecordsAdded, 0);
  EXPECT_THAT(
      w.dispatcher->SubmitWithPreview(Ctx(), {.Records = {}, .DryRun = false, .Features = {}})
          .Entities,
      IsEmpty());
  EXPECT_EQ(journal->Size(), 2u);
  gate.Open();
  w.Settle();
  EXPECT_EQ(journal->Size(), 0u);
  EXPECT_EQ(w.EntityOfRecord("a"), w.EntityOfRecord("b"));

  // A journal that cannot take the submission refuses it; nothing is queued.
  journal->Refuse();
  EXPECT_THAT(platform::errors::ErrorOf([&] { w.Submit({Rec("c", "Ann", "Lee", "c@x")}); }),
              ::testing::HasSubstr("no space left on device"));
  w.Settle();
  EXPECT_TRUE(w.records->FindAllBy(Ctx(), {"c"}).empty());
}

TEST(JournaledDispatcher, ReplayAssemblesWhatTheJournalHolds) {
  auto journal = std::make_shared<MemoryJournalForTest>();
  std::vector<plugin_api::Record> batch = {Rec("a", "Ann", "Lee", "a@x")};
  PrepareForSubmission(batch);
  journal->Append(Ctx(), plugin_api::dispatcher::NewAssembleEvent(batch));
  batch = {Rec("b", "Ann", "Lee", "b@x")};
  PrepareForSubmission(batch);
  journal->Append(Ctx(), plugin_api::dispatcher::NewAssembleEvent(batch));

  World w({WithEventJournal(journal)});
  EXPECT_EQ(w.dispatcher->ReplayJournal(Ctx()), 2);
  EXPECT_EQ(journal->Size(), 0u);
  EXPECT_EQ(w.EntityOfRecord("a"), w.EntityOfRecord("b"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// An update's plan queues the disassembly of the outdated version; a stop that begins while the
// update waits must still run it, and everything queued after it.
TEST(JournaledDispatcher, AnOrderlyStopFinishesTheFollowUpsOfAnUpdate) {
  auto journal = std::make_shared<MemoryJournalForTest>();
  DoneGateForTest gate;
  // Record updates on, as the server program runs.
  World w({gate.Option(), WithEventJournal(journal), WithSettings({.update_records = true})});
  w.Submit({Rec("x1", "Ann", "Lee", "old@x")});
  w.Submit({Rec("x1", "Ann", "Lee", "new@x")});
  for (int i = 0; i < 5; ++i) w.Submit({Rec("r" + std::to_string(i), "Max", "Mo", "")});
  std::thread stop([&] { w.dispatcher->Finalize(); });
  gate.Open();
  stop.join();
  EXPECT_EQ(journal->Size(), 0u);
  auto entity = w.ByRecord("x1");
  ASSERT_TRUE(entity);
  ASSERT_EQ(entity->Records.size(), 1u);
  EXPECT_EQ(entity->Records[0].Data["email"], "new@x");
  EXPECT_EQ(w.EntityOfRecord("r4"), w.EntityOfRecord("r0"));
  EXPECT_THAT(w.LockedEntityRows(), IsEmpty());
}

// A record repository whose look-ups fail with failure once told to.
class FailingRecordRepoForTest : public client::MemoryRecordRepo {
 public:
  explicit FailingRecordRepoForTest(platform::errors::Error failure)
      : failure_(std::move(failure)) {}
  std::vector<model::RecordEntry> FindAllBy(const Context& ctx,
                                            const std::vector<std::string>& ids) override {
    if (failing.load()) {
      ++failed_calls;
      throw failure_;
    }
    return MemoryRecordRepo::FindAllBy(ctx, ids);
  }
  std::atomic<bool> failing{false};
  std::atomic<int> failed_calls{0};

 private:
  const platform::errors::Error failure_;
};

TEST(JournaledDispatcher, AStoreDamagedOrOutOfSpaceEndsTheEventAtOnceAndRefusesNewWork) {
  struct Case {
    platform::errors::Error failure;
    std::string refusal;
  };
  for (const Case& c : {
           Case{platform::errors::Wrapf(client::StoreDamaged(),
                                        "Corruption: block checksum mismatch"),
                "the store is damaged: new work is refused until it is repaired: Corruption: "
                "block checksum mismatch"},
           // A cause that says the store is damaged itself: the refusal says so once.
           Case{platform::errors::Wrapf(client::StoreDamaged(),
                                        "the store is damaged: entity file k line 3 does not "
                                        "decode"),
                "the store is damaged: new work is refused until it is repaired: entity file k "
                "line 3 does not decode"},
           Case{platform::errors::Wrapf(client::StoreOutOfSpace(),
                                        "the store is out of space: IO error: No space left"),
                "the store is out of space: new work is refused until space is freed and the "
                "server restarted: IO error: No space left"},
       }) {
    SCOPED_TRACE(c.refusal);
    auto journal = std::make_shared<MemoryJournalForTest>();
    auto records = std::make_shared<FailingRecordRepoForTest>(c.failure);
    World w({WithEventJournal(journal)}, records);
    w.Submit({Rec("a", "Ann", "Lee", "a@x")});
    w.Settle();
    records->failing = true;
    w.Submit({Rec("b", "Ann", "Lee", "b@x")});
    w.Settle();
    EXPECT_EQ(records->failed_calls.load(), 1);  // no repeat
    EXPECT_EQ(journal->Size(), 1u);              // kept for the next start
    for (auto refused :
         {std::function<void()>([&] { w.Submit({Rec("c", "C", "D", "")}); }),
          std::function<void()>([&] { w.dispatcher->Disassemble(Ctx(), {.RecordIDs = {"a"}}); })}) {
      EXPECT_THAT(platform::errors::ErrorOf(refused), ::testing::StartsWith(c.refusal));
    }
    // The refused event waits for the next start: the status answers the refusal, not READY.
    EXPECT_THAT(platform::errors::ErrorOf([&] { w.dispatcher->AssemblyStatus(Ctx()); }),
                ::testing::StartsWith(c.refusal));
    EXPECT_EQ(journal->Size(), 1u);
  }
}

// An event that fails until its time is spent is given up. Kept in a journal, it waits there for
// the next start and the status says the work is not done; without one it becomes a dead letter,
// reported with its records.
TEST(JournaledDispatcher, AnEventGivenUpIsKeptAndNotReadyOrElseADeadLetter) {
  for (const bool journaled : {true, false}) {
    SCOPED_TRACE(journaled);
    assemble::testing::LogCapture logs;
    auto journal = std::make_shared<MemoryJournalForTest>();
    auto records =
        std::make_shared<FailingRecordRepoForTest>(platform::errors::Error("disk is slow"));
    std::vector<LocalDispatcherOption> options{WithEventBudget(std::chrono::milliseconds(100))};
    if (journaled) options.push_back(WithEventJournal(journal));
    World w(options, records);
    records->failing = true;
    w.Submit({Rec("b", "Ann", "Lee", "b@x")});
    w.dispatcher->Finalize();  // waits until the event has been given up

    const auto reported =
        logs.WithMessage(journaled ? "gave up the work, it stays queued for the next start"
                                   : "gave up the work, writing it into dead-letter-queue");
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0]["recordIDs"], platform::json::Json::array({"b"}));
    EXPECT_EQ(reported[0]["error"], "disk is slow");
    EXPECT_EQ(w.dispatcher->GivenUp(), journaled ? 1 : 0);
    EXPECT_EQ(journal->Size(), journaled ? 1u : 0u);
    EXPECT_EQ(logs.WithMessage("dead letter written to the log").size(), journaled ? 0u : 1u);
    EXPECT_EQ(w.dispatcher->AssemblyStatus(Ctx()).State,
              journaled ? plugin_api::dispatcher::AssemblyState::kInProgress
                        : plugin_api::dispatcher::AssemblyState::kReady);
  }
}

}  // namespace
}  // namespace core::dispatcher

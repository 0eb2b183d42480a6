/*
 * Checks a dispatcher that stands in front of another one and refuses submissions that would take
 * the number of records past a limit. A fake store says which records are stored and a fake
 * dispatcher takes what is let through, so a test can move records from queued to stored to
 * removed step by step. Refusal turns a submission's outcome into text, and the tests compare that
 * text with the room they expect. A changed store opens room only after a recount, which the tests
 * bring about with Disassemble or AssemblyDone. The last two tests use the persistent repository
 * and the program's own dispatcher instead of the fakes.
 */
#include "server/cmd/local/recordcap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "ozt/engine.h"
#include "platform/concurrency/mutex.h"
#include "platform/errors/errors.h"
#include "server/cmd/local/dispatcher.h"
#include "server/internal/embedded/temp_dir_test.h"
#include "server/stream/entity_stream.h"

namespace server::cmd::local {
namespace {

using platform::errors::Error;

const Context kCtx = Context::Background();

// A store whose rows the test sets; the core's assembly is the test moving IDs into it.
class FakeStore : public StoredRecords {
 public:
  explicit FakeStore(int64_t anonymous_rows) : anonymous_rows_(anonymous_rows) {}

  // Adds the unnamed rows to the named ones: two anonymous rows with r0 and r1 stored make 4.
  int64_t Count(const Context&) override {
    platform::concurrency::MutexLock lock(mu_);
    if (fail_) throw Error("disk on fire");
    return anonymous_rows_ + static_cast<int64_t>(ids_.size());
  }
  // Finds named rows only, since the anonymous ones have no ID to match. The answer keeps the
  // order of ids, and an ID asked for twice comes back twice.
  std::vector<std::string> Stored(const Context&, const std::vector<std::string>& ids) override {
    platform::concurrency::MutexLock lock(mu_);
    if (fail_) throw Error("disk on fire");
    std::vector<std::string> out;
    for (const auto& id : ids) {
      if (ids_.contains(id)) out.push_back(id);
    }
    return out;
  }
  // The rows are a set, so storing an ID again leaves the count as it was.
  void Store(const std::string& id) {
    platform::concurrency::MutexLock lock(mu_);
    ids_.insert(id);
  }
  void Remove(const std::string& id) {
    platform::concurrency::MutexLock lock(mu_);
    ids_.erase(id);
  }
  // n must not exceed the anonymous rows the store was built with, as nothing stops the number
  // from going below zero.
  void RemoveAnonymous(int64_t n) {
    platform::concurrency::MutexLock lock(mu_);
    anonymous_rows_ -= n;
  }
  // While set, both Count and Stored throw; the methods that change rows go on working, so a test
  // can alter the store during an outage.
  void Fail(bool fail) {
    platform::concurrency::MutexLock lock(mu_);
    fail_ = fail;
  }

 private:
  // Held by every method, so the store can be used from several threads at once.
  platform::concurrency::Mutex mu_;
  int64_t anonymous_rows_ GUARDED_BY(mu_);     // rows the test does not name
  std::set<std::string> ids_ GUARDED_BY(mu_);  // named stored rows
  bool fail_ GUARDED_BY(mu_) = false;
};

// The core's dispatcher as far as the cap sees it: submissions are queued (stored later by the
// test), and a submission fails when fail_submit is set.
class FakeDispatcher : public plugin_api::dispatcher::Dispatcher {
 public:
  plugin_api::dispatcher::AssemblyStatusOutput AssemblyStatus(const Context&) override {
    return {plugin_api::dispatcher::AssemblyState::kInProgress, 7};
  }
  plugin_api::dispatcher::DisassembleOutput Disassemble(
      const Context&, const plugin_api::dispatcher::DisassembleInput&) override {
    if (fail_disassemble) throw Error("disassemble failed");
    return {true};
  }
  plugin_api::dispatcher::EntityOutput Entity(
      const Context&, const plugin_api::dispatcher::EntityInput& in) override {
    plugin_api::dispatcher::EntityOutput out;
    out.Entity = plugin_api::Entity{};
    // Echoes the requested ID, which lets a test see that the input arrived and the answer came
    // back.
    out.Entity->ID = in.ID;
    return out;
  }
  plugin_api::dispatcher::EntityOutput EntityByRecord(
      const Context&, const plugin_api::dispatcher::EntityByRecordInput&) override {
    return {};
  }
  void RemoveConnectionBan(const Context&,
                           const plugin_api::dispatcher::RemoveConnectionBanInput&) override {
    // Throws so that a test can see the inner dispatcher's error come out of the cap.
    throw Error("unable to remove connection ban due to missing dependency");
  }
  plugin_api::dispatcher::SearchOutput Search(const Context&,
                                              const plugin_api::dispatcher::SearchInput&) override {
    plugin_api::dispatcher::SearchOutput out;
    out.TotalCount = 3;
    return out;
  }
  plugin_api::dispatcher::SubmitOutput Submit(const Context&,
                                              plugin_api::dispatcher::SubmitInput in) override {
    // Thrown before submitted grows, so a failed submission leaves no trace in the total.
    if (fail_submit) throw Error("a single request contains the same ID (r) multiple times");
    submitted += static_cast<int64_t>(in.Records.size());
    return {static_cast<int64_t>(in.Records.size())};
  }
  plugin_api::dispatcher::SubmitWithPreviewOutput SubmitWithPreview(
      const Context&, const plugin_api::dispatcher::SubmitWithPreviewInput& in) override {
    if (fail_submit) throw Error("preview failed");
    // A missing DryRun counts as false: only an explicit true leaves the total alone.
    if (!in.DryRun.value_or(false)) submitted += static_cast<int64_t>(in.Records.size());
    return {};
  }

  // Atomic because the concurrent test submits from eight threads. The two flags below are plain,
  // so set them only while no other thread is calling.
  std::atomic<int64_t> submitted{0};
  bool fail_submit = false;
  bool fail_disassemble = false;
};

// IDs are the prefix and a number from 0: ("q", 3) gives q0, q1 and q2. The same prefix names the
// same records again, which lets a test store or remove what it submitted earlier. n must not be
// negative, as the cast would make it a huge size.
std::vector<plugin_api::Record> Records(const std::string& prefix, int n) {
  std::vector<plugin_api::Record> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)].ID = prefix + std::to_string(i);
  return out;
}

plugin_api::dispatcher::SubmitInput Submission(const std::string& prefix, int n) {
  return {Records(prefix, n)};
}

// This is no mere probe: a granted submission really goes through and uses up room for the checks
// after it. Errors of the inner dispatcher are answered as text too, so compare the whole message
// where it matters who refused.
std::string Refusal(plugin_api::dispatcher::Dispatcher& cap,
                    const plugin_api::dispatcher::SubmitInput& input) {
  try {
    cap.Submit(kCtx, input);
  } catch (const Error& err) {
    return err.Text();
  }
  return "granted";
}

struct Fixture {
  explicit Fixture(int64_t rows, int64_t other = 0, int64_t limit = kRecordCapacityLimit)
      : store(std::make_shared<FakeStore>(rows)),
        inner(std::make_shared<FakeDispatcher>()),
        cap(inner, store, other, limit) {}
  // Members are built in the order of declaration, so store and inner must stay above cap, whose
  // constructor receives both.
  std::shared_ptr<FakeStore> store;
  std::shared_ptr<FakeDispatcher> inner;
  CappingDispatcher cap;
};

TEST(RecordCap, FillsToTheLimitExactlyThenRefusesWithTheCapacityMessage) {
  // 99998 stored rows and 2 new records make exactly 100000, which is still allowed.
  Fixture f(99998);
  EXPECT_EQ(f.cap.Submit(kCtx, Submission("a", 2)).RecordsAdded, 2);
  EXPECT_EQ(Refusal(f.cap, Submission("b", 1)),
            "record capacity limit reached: 100000 of 100000 records used across all instances, "
            "cannot add 1 more");
  EXPECT_EQ(f.inner->submitted, 2);
  // No records always fit; a dry run is never refused and reserves nothing.
  EXPECT_EQ(f.cap.Submit(kCtx, Submission("c", 0)).RecordsAdded, 0);
  // The cap is full here, so a preview that reserved anything would be refused.
  f.cap.SubmitWithPreview(kCtx, {Records("d", 5), true, {}});
  EXPECT_EQ(f.inner->submitted, 2);
}

TEST(RecordCap, PreviewsThatAreNoDryRunReserveLikeSubmissions) {
  // An absent value and an explicit false must behave alike: 99990 rows and 10 previewed records
  // fill the cap either way.
  for (std::optional<bool> dry_run : {std::optional<bool>(), std::optional<bool>(false)}) {
    Fixture f(99990);
    f.cap.SubmitWithPreview(kCtx, {Records("p", 10), dry_run, {}});
    EXPECT_EQ(Refusal(f.cap, Submission("s", 1)),
              "record capacity limit reached: 100000 of 100000 records used across all "
              "instances, cannot add 1 more");
    EXPECT_THROW(f.cap.SubmitWithPreview(kCtx, {Records("q", 1), dry_run, {}}), Error);
  }
}

TEST(RecordCap, FailedSubmissionsGiveTheirRoomBack) {
  // There is room for 10, and both failing calls ask for all of it. Had either kept its
  // reservation, the later submission of 10 would be refused.
  Fixture f(99990);
  f.inner->fail_submit = true;
  // The inner dispatcher's own message shows that the cap let the submission through and did not
  // replace the error.
  EXPECT_EQ(Refusal(f.cap, Submission("a", 10)),
            "a single request contains the same ID (r) multiple times");
  EXPECT_THROW(f.cap.SubmitWithPreview(kCtx, {Records("b", 10), false, {}}), Error);
  f.inner->fail_submit = false;
  EXPECT_EQ(Refusal(f.cap, Submission("c", 10)), "granted");
  EXPECT_NE(Refusal(f.cap, Submission("d", 1)), "granted");
}

TEST(RecordCap, RecordsHeldElsewhereCountAndHugeCountsDoNotOverflow) {
  struct Case {
    int64_t rows, other, records;
    std::string want;
  };
  // The sums go past the range of int64_t: 5 + 9223372036854775807 is 9223372036854775812, and
  // twice the maximum is 18446744073709551614. A wrapped sum would turn negative and look like
  // free room. The last case adds nothing and is granted although the count is far over the limit.
  const std::vector<Case> cases = {
      {0, 99999, 1, "granted"},
      {0, 100000, 1,
       "record capacity limit reached: 100000 of 100000 records used across all instances, "
       "cannot add 1 more"},
      {5, INT64_MAX, 1,
       "record capacity limit reached: 9223372036854775812 of 100000 records used across all "
       "instances, cannot add 1 more"},
      {INT64_MAX, INT64_MAX, 1,
       "record capacity limit reached: 18446744073709551614 of 100000 records used across all "
       "instances, cannot add 1 more"},
      {0, INT64_MAX, 0, "granted"},
  };
  for (const auto& c : cases) {
    Fixture f(c.rows, c.other);
    EXPECT_EQ(Refusal(f.cap, Submission("r", static_cast<int>(c.records))), c.want)
        << c.rows << " " << c.other;
  }
}

TEST(RecordCap, ARecountKeepsQueuedRecordsCountedAndFreesRemovedRows) {
  Fixture f(99980);
  ASSERT_EQ(Refusal(f.cap, Submission("q", 20)), "granted");  // queued in the core
  // A disassembly answered while the 20 wait in the queue opens no room.
  f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}});
  EXPECT_EQ(Refusal(f.cap, Submission("n", 1)),
            "record capacity limit reached: 100000 of 100000 records used across all instances, "
            "cannot add 1 more");
  // The core stores them and removes 5 other records; the next recount frees exactly those 5.
  for (const auto& r : Records("q", 20)) f.store->Store(r.ID);
  f.store->RemoveAnonymous(5);
  // The rows are now 99975 unnamed and 20 named, 99995 in all. The 20 must no longer count as
  // queued as well, or no room would appear.
  f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}});
  EXPECT_EQ(Refusal(f.cap, Submission("m", 5)), "granted");
  EXPECT_NE(Refusal(f.cap, Submission("o", 1)), "granted");
}

TEST(RecordCap, OnlyIDsNotStoredYetTakeRoomEachOnce) {
  struct Case {
    std::vector<std::string> ids;
    std::string want;
    // How many new records must still fit afterwards, and no more than that. A refused submission
    // takes nothing, so its case keeps the 1 place there was.
    int room_after;
  };
  // The message counts new records only: r0, n and m together still read as 2 more, because r0 is
  // stored.
  const std::string full =
      "record capacity limit reached: 4 of 5 records used across all "
      "instances, cannot add 2 more";
  const std::vector<Case> cases = {
      {{"r0", "r1"}, "granted", 1},                              // new versions of stored records
      {{"r0", "n"}, "granted", 0},  {{"n", "n"}, "granted", 0},  // one new record named twice
      {{"n", "m"}, full, 1},        {{"r0", "n", "m"}, full, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ids.size());
    Fixture f(2, 0, 5);
    f.store->Store("r0");
    f.store->Store("r1");
    // The cap was built when the store held just the 2 anonymous rows, so r0 and r1 need this
    // recount to be seen. It leaves 1 place of 5.
    f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}});  // recounts: 4 rows
    plugin_api::dispatcher::SubmitInput input;
    for (const auto& id : c.ids) input.Records.push_back(plugin_api::Record{.ID = id});
    EXPECT_EQ(Refusal(f.cap, input), c.want);
    EXPECT_EQ(Refusal(f.cap, Submission("z", c.room_after)), "granted");
    EXPECT_NE(Refusal(f.cap, Submission("y", 1)), "granted");
  }
  // A preview that is no dry run counts the same way.
  Fixture f(3, 0, 5);
  f.store->Store("r0");
  f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}});
  // With 4 of 5 rows, r0 is a new version of a stored record and takes no room, so the last place
  // is still there for one new record.
  f.cap.SubmitWithPreview(kCtx, {{plugin_api::Record{.ID = "r0"}}, false, {}});
  EXPECT_EQ(Refusal(f.cap, Submission("n", 1)), "granted");
  EXPECT_NE(Refusal(f.cap, Submission("m", 1)), "granted");
}

TEST(RecordCap, ADisassemblyFreesItsRecordsOnceTheCoreHasCarriedItOut) {
  Fixture f(9, 0, 10);
  const plugin_api::dispatcher::DisassembleInput request{{}, {"x"}, false, {}};
  f.cap.Disassemble(kCtx, request);  // queued: the 9 records are still stored
  const std::string refused =
      "record capacity limit reached: 9 of 10 records used across all instances, cannot add 2 "
      "more";
  EXPECT_EQ(Refusal(f.cap, Submission("a", 2)), refused);
  // The core's own disassemblies (of outdated versions) are not the cap's to count after.
  f.store->RemoveAnonymous(9);
  // Neither event matches the request for x, so neither brings a recount: the cap still reports 9
  // although the store is already empty.
  f.cap.AssemblyDone(plugin_api::dispatcher::NewDisassembleEvent({{}, {"y"}, false, {}}));
  f.cap.AssemblyDone(plugin_api::dispatcher::NewAssembleEvent(Records("z", 1)));
  EXPECT_EQ(Refusal(f.cap, Submission("a", 2)), refused);
  // The worker has carried out the requested disassembly: its records are gone.
  f.cap.AssemblyDone(plugin_api::dispatcher::NewDisassembleEvent(request));
  EXPECT_EQ(Refusal(f.cap, Submission("a", 10)), "granted");
  EXPECT_NE(Refusal(f.cap, Submission("b", 1)), "granted");
}

// Several workers: a submission's records may be stored and disassembled again before any
// recount sees them stored; once the core is done with the submission they count as rows only.
TEST(RecordCap, RecordsStoredAndRemovedBeforeAnyRecountFreeTheirRoom) {
  Fixture f(0, 0, 3);
  ASSERT_EQ(Refusal(f.cap, Submission("r", 3)), "granted");
  for (const auto& r : Records("r", 3)) f.store->Store(r.ID);
  // Reports the submission as finished, so its three records stop counting as queued. Without
  // this, a later recount that no longer finds them stored would take them for still waiting and
  // keep the cap full.
  f.cap.AssemblyDone(plugin_api::dispatcher::NewAssembleEvent(Records("r", 3)));
  EXPECT_NE(Refusal(f.cap, Submission("n", 1)), "granted");
  plugin_api::dispatcher::DisassembleInput request;
  for (const auto& r : Records("r", 3)) {
    request.RecordIDs.push_back(r.ID);
    f.store->Remove(r.ID);  // carried out before the request's own recount
  }
  f.cap.Disassemble(kCtx, request);
  f.cap.AssemblyDone(plugin_api::dispatcher::NewDisassembleEvent(request));
  EXPECT_EQ(Refusal(f.cap, Submission("n", 3)), "granted");
  EXPECT_NE(Refusal(f.cap, Submission("m", 1)), "granted");
}

TEST(RecordCap, FailedRecountsAndDisassembliesKeepTheCount) {
  Fixture f(99990);
  ASSERT_EQ(Refusal(f.cap, Submission("q", 10)), "granted");
  // Makes a wrong recount visible: any that succeeded from here on would open 50 places and grant
  // the last submission.
  f.store->RemoveAnonymous(50);
  f.store->Fail(true);
  // The disassembly itself went through, so its answer must reach the caller even though the
  // recount after it fails.
  EXPECT_TRUE(f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}}).Triggered);
  f.store->Fail(false);
  f.inner->fail_disassemble = true;
  // The store can be read again, yet a disassembly that failed must not lead to a recount.
  EXPECT_THROW(f.cap.Disassemble(kCtx, {{}, {"x"}, false, {}}), Error);
  EXPECT_NE(Refusal(f.cap, Submission("n", 1)), "granted");
}

TEST(RecordCap, SeedingFailureNamesTheCause) {
  auto store = std::make_shared<FakeStore>(0);
  store->Fail(true);
  try {
    CappingDispatcher cap(std::make_shared<FakeDispatcher>(), store, 0, kRecordCapacityLimit);
    FAIL();
  } catch (const Error& err) {
    // The store's error text is kept behind a prefix that tells at which step it happened.
    EXPECT_EQ(err.Text(), "seed record count: disk on fire");
  }
}

// Eight threads with 50 attempts each compete for 100 places. Exactly 100 of the 400 must win:
// more would mean that two threads took the same place, fewer that a refusal cost room.
TEST(RecordCap, ConcurrentSubmissionsNeverTogetherPassTheCap) {
  Fixture f(99900);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value, since the loop changes it while the threads run. With the attempt
    // number it makes every ID distinct, so each attempt needs a place of its own.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (Refusal(f.cap, Submission("t" + std::to_string(t) + "-" + std::to_string(i) + "-",
                                      1)) == "granted") {
          ++granted;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(granted.load(), 100);
}

TEST(RecordCap, OtherOperationsPassThroughUnchanged) {
  Fixture f(0);
  EXPECT_EQ(f.cap.AssemblyStatus(kCtx).EstimatedTimeRemaining, 7);
  EXPECT_EQ(f.cap.Entity(kCtx, {"e1", {}, {}}).Entity->ID, "e1");
  EXPECT_FALSE(f.cap.EntityByRecord(kCtx, {}).Entity.has_value());
  EXPECT_EQ(f.cap.Search(kCtx, {}).TotalCount, 3);
  EXPECT_THROW(f.cap.RemoveConnectionBan(kCtx, {}), Error);
}

TEST(RecordCap, OverThePersistentRecordRepository) {
  server::internal::embedded::testing::TempDir dir;
  auto store = server::internal::embedded::Open(dir.path());
  auto repo = std::make_shared<server::internal::embedded::RecordRepo>(store);
  repo->Create(kCtx, {"r0", 0, "e", "", ""});
  repo->Create(kCtx, {"r1", 0, "e", "", ""});
  auto inner = std::make_shared<FakeDispatcher>();
  // 1 record elsewhere and the 2 rows make 3 of 5, which leaves 2 places. The inner fake never
  // writes to the repository, so granted records stay counted as queued.
  auto cap = NewCappingDispatcher(inner, repo, 1, 5);
  EXPECT_EQ(Refusal(*cap, Submission("n", 3)),
            "record capacity limit reached: 3 of 5 records used across all instances, cannot add "
            "3 more");
  ASSERT_EQ(Refusal(*cap, Submission("r", 3)), "granted");  // r0 and r1 stored: only r2 is new
  EXPECT_EQ(Refusal(*cap, Submission("n", 1)), "granted");
  EXPECT_EQ(Refusal(*cap, Submission("m", 1)),
            "record capacity limit reached: 5 of 5 records used across all instances, cannot add "
            "1 more");
}

// Polls done until it holds or a generous deadline passes; answers whether it held.
bool Eventually(const std::function<bool()>& done) {
  // The steady clock is not moved by changes of the system time, so the wait cannot be cut short
  // or stretched by them.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The program's persistent dispatcher: 9 stored records fill the cap, and disassembling them
// opens room again once the worker has removed them, without a restart.
TEST(RecordCap, OverTheProgramsDispatcherACarriedOutDisassemblyOpensRoom) {
  // Declared first and so destroyed last, after the core that keeps its store in it.
  server::internal::embedded::testing::TempDir dir;
  std::ifstream rules("testdata/rules.json");
  std::shared_ptr<const ozt::Engine> engine = ozt::NewEngine(kCtx, rules);
  Args args;
  args.store_dir = dir.path();
  // Leaves exactly 9 places without having to store 100000 records.
  args.records_elsewhere = kRecordCapacityLimit - 9;
  Core core = NewDispatcher(engine, server::stream::NewEntityStreamSubscription(), args);
  plugin_api::dispatcher::Dispatcher& cap = *core.backend.dispatcher;
  ASSERT_EQ(Refusal(cap, Submission("r", 9)), "granted");
  auto ready = [&] {
    return cap.AssemblyStatus(kCtx).State == plugin_api::dispatcher::AssemblyState::kReady;
  };
  // Waits for the worker to finish the 9 records, so the next refusal shows that stored rows fill
  // the cap just as queued ones do.
  ASSERT_TRUE(Eventually(ready));
  EXPECT_EQ(Refusal(cap, Submission("n", 1)),
            "record capacity limit reached: 100000 of 100000 records used across all instances, "
            "cannot add 1 more");
  plugin_api::dispatcher::DisassembleInput request;
  for (const auto& r : Records("r", 9)) request.RecordIDs.push_back(r.ID);
  cap.Disassemble(kCtx, request);
  // Submitting repeatedly is harmless here: a refused attempt takes no room, and the polling ends
  // with the first one granted.
  EXPECT_TRUE(Eventually([&] { return Refusal(cap, Submission("n", 9)) == "granted"; }));
  // Lets the worker finish the newly granted records before the test takes the core down.
  EXPECT_TRUE(Eventually(ready));
}

}  // namespace
}  // namespace server::cmd::local

/*
 * Runs the embedded RocksDB store against real directories: what survives a reopen, how a failed
 * open reads, when the flush hooks run, and how the writing views treat conflicts. Every test
 * works in a fresh temporary directory, so tests share no rows. Rows go in through the
 * repositories, or byte for byte through PutRaw where a test needs exact content, and Raw reads
 * back what is really stored. A test that reopens a directory first lets the earlier store go at
 * the end of an inner block, because a directory can be open only once at a time.
 */
#include "server/internal/embedded/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/log_lines.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/planrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/rocks.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded::store_test {
namespace {

namespace fs = std::filesystem;
using core::model::EntityEntry;
using core::model::RecordEntry;
using platform::errors::Error;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const Context kCtx = Context::Background();

// Hands back the Error that call throws, so a test can look at its text. When nothing is thrown
// the test is marked failed but goes on with a placeholder error; an exception of another type
// passes through.
template <typename F>
Error Failure(F&& call) {
  try {
    call();
  } catch (const Error& err) {
    return err;
  }
  ADD_FAILURE() << "no error";
  return Error("no error");
}

// Goes round the repositories to the stored bytes. The result is nullopt when the key has no row,
// which keeps a missing row apart from an empty value.
std::optional<std::string> Raw(Store& store, const std::string& key) {
  std::optional<std::string> value;
  ReadSnapshot(store, [&](Txn& txn) { value = txn.Get(key); });
  return value;
}

// Commits in a batch of its own, so calling it inside another transaction's callback acts as a
// second, independent writer.
void PutRaw(Store& store, const std::string& key, const std::string& value) {
  WriteBatch(store, [&](Txn& txn) { txn.Put(key, value); });
}

TEST(Store, DataSurvivesCloseAndReopen) {
  testing::TempDir dir;
  // None of the three directory levels exists yet, so Open has to create the whole path as well as
  // the db directory below it.
  std::string nested = dir.path() + "/not/yet/there";
  {
    auto store = Open(nested);
    EXPECT_TRUE(fs::is_directory(nested + "/db"));
    EntityRepo(store).Create(kCtx, {"e1", "k1", 2, "c", "u", ""});
    RecordRepo(store).Create(kCtx, {"r1", 1, "e1", "c", "u"});
    IndexRepo(store).Create(kCtx, "mk", {"r1:1"});
    ReverseIndexRepo(store).Create(kCtx, "r1:1", {"mk"});
    auto writer = ExecutionPlanRepo(store).NewWriter(kCtx, "plan-1");
    // The plan is written in two pieces that are not valid JSON on their own; the reader after the
    // reopen must return them joined and in order.
    writer->Write("{\"commands\":");
    writer->Write("[]}");
    writer->Close();
    store->Close();
    // The pointer is still held here, so the call reaches a store that exists but is closed, and
    // it must throw rather than touch the database.
    EXPECT_EQ(Failure([&] { RecordRepo(store).Count(kCtx); }).Text(), "store is closed");
  }
  auto store = Open(nested);
  EXPECT_THAT(EntityRepo(store).FindAllBy(kCtx, {"e1"}),
              ElementsAre(EntityEntry{"e1", "k1", 2, "c", "u", ""}));
  EXPECT_THAT(RecordRepo(store).FindAllBy(kCtx, {"r1"}),
              ElementsAre(RecordEntry{"r1", 1, "e1", "c", "u"}));
  EXPECT_EQ(IndexRepo(store).FindAllBy(kCtx, {"mk"}),
            (std::vector<core::client::IndexItem>{{"mk", {"r1:1"}}}));
  EXPECT_THAT(ReverseIndexRepo(store).Find(kCtx, "r1:1").MatchingKeys, ElementsAre("mk"));
  ExecutionPlanRepo plans(store);
  EXPECT_THAT(plans.Keys(kCtx), ElementsAre("plan-1"));
  EXPECT_EQ(platform::io::ReadAll(*plans.NewReader(kCtx, "plan-1")), "{\"commands\":[]}");
}

// What rows may name outside the store is put on stable storage before they are: every flush of
// the log runs inside around_log_flush, which may refuse it; a refusal fails the store's writes.
TEST(Store, EveryFlushOfTheLogRunsInsideItsHook) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "allowed");
    testing::TempDir dir;
    std::atomic<int> flushes{0};
    StoreOptions options;
    // With this off, a plain WriteBatch does not flush the log itself. That is why the first batch
    // below succeeds even in the refused case.
    options.flush_every_write = false;
    options.around_log_flush = [&](const std::function<void()>& flush) {
      // Throwing before flush is called means the log is not flushed at all, so the store must not
      // count the batch as synced.
      if (refuse) throw Error("entity files could not be flushed: EIO");
      ++flushes;
      flush();
    };
    auto store = Open(dir.path(), options);
    WriteBatch(*store, [](Txn& txn) { txn.Put("k1", "v"); });
    if (!refuse) {
      store->SyncLog();
      // A lower bound rather than an exact count, so the test does not depend on how many flushes
      // the store chooses to make.
      EXPECT_GE(flushes.load(), 1);
      EXPECT_EQ(store->SyncedTo(), store->LatestSequence());
      const int before = flushes.load();
      // Flush::kNow overrides flush_every_write for this one batch, and the count must already
      // have grown when WriteBatch returns.
      WriteBatch(
          *store, [](Txn& txn) { txn.Put("k2", "v"); }, Flush::kNow);
      EXPECT_GT(flushes.load(), before);
    } else {
      EXPECT_THROW(store->SyncLog(), Error);
      EXPECT_TRUE(store->WriteFailed());
      // The first batch was committed and has a sequence number, but its log was not flushed, so
      // the synced position stays behind the latest one.
      EXPECT_LT(store->SyncedTo(), store->LatestSequence());
      EXPECT_THROW(WriteBatch(
                       *store, [](Txn& txn) { txn.Put("k2", "v"); }, Flush::kNow),
                   Error);
    }
    store->Close();
  }
}

// The database writes its write buffer into a data file only after before_table_write; when that
// fails, the store flushes its log no more.
TEST(Store, WritingADataFileRunsItsHookFirst) {
  testing::TempDir dir;
  // Atomic, as is refuse, because RocksDB writes its buffer out on a background thread while the
  // test reads and sets these.
  std::atomic<int> calls{0};
  std::atomic<bool> refuse{false};
  StoreOptions options;
  options.flush_every_write = false;
  options.before_table_write = [&] {
    ++calls;
    if (refuse) throw Error("entity files could not be flushed: EIO");
  };
  auto store = Open(dir.path(), options);
  // Puts one row before flushing, since an empty write buffer gives no data file and the hook
  // would not run. The key follows the hook count: k0 on the first call, k1 on the second. Flush
  // waits for the write by default, so the count can be checked straight afterwards.
  auto flush_buffer = [&] {
    WriteBatch(*store, [&](Txn& txn) { txn.Put("k" + std::to_string(calls.load()), "v"); });
    Store::Handle handle = store->Acquire();
    Check(handle.DB().Flush(rocksdb::FlushOptions()));
  };
  flush_buffer();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_FALSE(store->WriteFailed());
  refuse = true;
  // The hook's error does not come out of this call; it shows in WriteFailed and in the next
  // attempt to flush the log.
  flush_buffer();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(store->WriteFailed());
  // This batch asks for no log flush and is still accepted. The refusal comes only from SyncLog.
  WriteBatch(*store, [](Txn& txn) { txn.Put("later", "v"); });
  EXPECT_THAT(Failure([&] { store->SyncLog(); }).Text(), HasSubstr("after a failed write"));
}

TEST(Store, OpeningClearsEntityLocksLeftBehindAndKeepsTheRest) {
  testing::TempDir dir;
  {
    auto store = Open(dir.path());
    EntityRepo repo(store);
    // The last field is the lock: run-1 holds this entity, while the empty string on the next one
    // means it is free.
    repo.Create(kCtx, {"held", "k1", 2, "c", "u", "run-1"});
    repo.Create(kCtx, {"free", "k2", 1, "c", "u", ""});
    // A row locked as older programs stored their locks.
    PutRaw(*store, EntityKey("old"),
           R"({"id":"old","s3Key":"k3","recordCount":1,"created":"c","updated":"u",)"
           R"("lockConstraint":"run-0"})");
    // Opening has to pass over a row it cannot parse, neither failing nor rewriting it.
    PutRaw(*store, EntityKey("damaged"), "not json");
    // No orderly end: the database is closed without the runs releasing their locks.
  }
  // Capture starts after the first store has gone, so the single line expected at the end comes
  // from the second open.
  platform::testing::LogLines log;
  auto store = Open(dir.path());
  EntityRepo repo(store);
  EXPECT_THAT(repo.FindAllBy(kCtx, {"held", "free", "old"}),
              ElementsAre(EntityEntry{"held", "k1", 2, "c", "u", ""},
                          EntityEntry{"free", "k2", 1, "c", "u", ""},
                          EntityEntry{"old", "k3", 1, "c", "u", ""}));
  // Compares the stored bytes, not the decoded entry: the lockConstraint member must be gone from
  // the row itself, with the other members unchanged.
  EXPECT_EQ(Raw(*store, EntityKey("old")),
            R"({"id":"old","s3Key":"k3","recordCount":1,"created":"c","updated":"u"})");
  EXPECT_EQ(repo.FindLocked(kCtx, "held", "run-2")->Lock, "run-2");
  EXPECT_EQ(Raw(*store, EntityKey("damaged")), "not json");
  EXPECT_THAT(log.Lines(), ElementsAre(HasSubstr("\"count\":1")));
}

TEST(Store, ASecondOpenOfTheSameDirectoryFailsAtOnce) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  // The first store is still held here, so the failure has to come from the directory being in
  // use.
  Error err = Failure([&] { Open(dir.path()); });
  EXPECT_THAT(err.Text(), StartsWith("store directory " + dir.path() + " is already in use: "));
  // The first store is unharmed.
  RecordRepo(store).Create(kCtx, {"r", 0, "e", "", ""});
  EXPECT_EQ(RecordRepo(store).Count(kCtx), 1);
}

TEST(Store, ADamagedStoreFileGivesAClearOpenError) {
  testing::TempDir dir;
  {
    auto store = Open(dir.path());
    RecordRepo(store).Create(kCtx, {"r", 0, "e", "", ""});
  }
  // The MANIFEST tells RocksDB which data files make up the database. Replacing its content with
  // filler leaves the other files whole but gives recovery nothing it can read.
  for (const auto& file : fs::directory_iterator(dir.path() + "/db")) {
    if (file.path().filename().string().starts_with("MANIFEST-")) {
      std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << std::string(300, '\x5a');
    }
  }
  Error err = Failure([&] { Open(dir.path()); });
  EXPECT_THAT(err.Text(), StartsWith("open rocksdb store at " + dir.path() + "/db: Corruption: "));
}

TEST(Store, AReadOnlyStoreDirectoryIsNotCalledInUse) {
  // Root can write whatever the mode bits say, so the open would succeed and there would be no
  // error to check.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  testing::TempDir dir;
  // Creates a complete database first, so that the missing write permission is the only obstacle
  // to the second open.
  Open(dir.path())->Close();
  fs::permissions(dir.path() + "/db", fs::perms::owner_write, fs::perm_options::remove);
  Error err = Failure([&] { Open(dir.path()); });
  // Restored before the assertion so that TempDir can delete what lies in db; its destructor
  // ignores errors and would leave the directory behind.
  fs::permissions(dir.path() + "/db", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_THAT(err.Text(), StartsWith("open rocksdb store at " + dir.path() + "/db: "));
}

TEST(Store, UnopenableDirectoryFails) {
  testing::TempDir dir;
  // A regular file stands where the store directory should be, so db cannot be created below it.
  std::ofstream(dir.path() + "/file") << "x";
  EXPECT_THAT(Failure([&] { Open(dir.path() + "/file"); }).Text(),
              StartsWith("open rocksdb store at " + dir.path() + "/file/db: "));
}

TEST(Store, ReclamationPassesThatSucceedWriteNothing) {
  testing::TempDir dir;
  platform::testing::LogLines log;
  // At 2 ms between passes, the loop and the 20 ms sleep after it leave time for several passes
  // over rows that were created and deleted again.
  auto store = Open(dir.path(), {.gc_interval = std::chrono::milliseconds(2)});
  IndexRepo repo(store);
  for (int i = 0; i < 50; ++i) {
    repo.Create(kCtx, "k", {"v" + std::to_string(i)});
    repo.Delete(kCtx, "k", {"v" + std::to_string(i)});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  store->Close();
  EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
}

TEST(ConflictRetry, InjectedConflictsUseTheWholeBudget) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  const std::string key = RecordKey("hot");
  // Each attempt reads the key and then has another writer commit it, so the commit conflicts.
  auto conflicting = [&](int* attempts, int conflicts) {
    // The two parameters are captured by value because they are gone once conflicting returns;
    // store and key outlive every call.
    return [&store, &key, attempts, conflicts](Txn& txn) {
      txn.Get(key);
      // The other writer stores the attempt number, so the value left behind tells which write was
      // committed last.
      if (++*attempts <= conflicts) PutRaw(*store, key, std::to_string(*attempts));
      txn.Put(key, "mine");
    };
  };

  int attempts = 0;
  // With a budget of 100, attempts 1 to 99 conflict and attempt 100 commits, so the last allowed
  // attempt must really be used.
  RunWithConflictRetry(*store, conflicting(&attempts, kMaxConflictRetries - 1));
  EXPECT_EQ(attempts, kMaxConflictRetries);
  EXPECT_EQ(Raw(*store, key), "mine");

  attempts = 0;
  Error err = Failure([&] { RunWithConflictRetry(*store, conflicting(&attempts, 1000)); });
  EXPECT_EQ(attempts, kMaxConflictRetries);
  EXPECT_TRUE(IsConflict(err));
  EXPECT_THAT(err.Text(),
              StartsWith("conflict-retry budget of 100 attempts exhausted in rocksdb transaction: "
                         "Resource busy"));
  // Attempt 100 had its own write rejected, and what remains is the value the other writer
  // committed during it.
  EXPECT_EQ(Raw(*store, key), "100");

  attempts = 0;
  err = Failure([&] {
    // Only conflicts are retried. Another error leaves after one attempt, and the put made before
    // it is dropped.
    RunWithConflictRetry(*store, [&](Txn& txn) {
      ++attempts;
      txn.Put(key, "never");
      throw Error("not a conflict");
    });
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(err.Text(), "not a conflict");
  EXPECT_EQ(Raw(*store, key), "100");
}

TEST(ConflictRetry, ALockerThatMeetsAConflictSeesTheWinnersRow) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  EntityRepo repo(store);
  int attempts = 0;
  // The entity is taken by another run between this run's read and its commit.
  Error err = Failure([&] {
    // On attempt 1 the row is missing, so the winner creates and locks it in a transaction of its
    // own, and the commit of "{}" then conflicts. Attempt 2 reads the winner's row and throws it
    // as the error text, which carries it out to the checks. That row names no lock, although the
    // winner has taken one.
    RunWithConflictRetry(*store, [&](Txn& txn) {
      ++attempts;
      auto value = txn.Get(EntityKey("e"));
      if (!value && attempts == 1) {
        EXPECT_FALSE(repo.FindLocked(kCtx, "e", "winner").conflict());
      }
      if (value) throw Error(*value);
      txn.Put(EntityKey("e"), "{}");
    });
  });
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(err.Text(), R"({"id":"e","s3Key":"","recordCount":0,"created":"","updated":""})");
}

// Updates under the store's update lock lose nothing to each other, and of several runs racing
// for one free entity exactly one takes it.
TEST(RunLocked, ConcurrentUpdatesLoseNothingAndOneLockerWins) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  const std::string key = RecordKey("counter");
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  EntityRepo repo(store);
  std::atomic<int> winners{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Reading and writing back happen inside one locked run, with a missing row counting as 0.
        // If two threads could read the same number, an increment would be lost and the total
        // would fall short of 4 * 200 = 800.
        RunLocked(*store, [&](Txn& txn) {
          std::optional<std::string> value = txn.Get(key);
          txn.Put(key, std::to_string((value ? std::stoi(*value) : 0) + 1));
        });
      }
      // All threads ask for the same entity under different run names and none gives it back, so
      // one succeeds and the other three are refused.
      if (repo.FindLocked(kCtx, "e", "run-" + std::to_string(t)).conflict()) {
        ++refused;
      } else {
        ++winners;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Raw(*store, key), std::to_string(kThreads * kEach));
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(refused.load(), kThreads - 1);
  // A run that throws writes nothing.
  Failure([&] {
    RunLocked(*store, [&](Txn& txn) {
      txn.Put(key, "never");
      throw Error("stop");
    });
  });
  EXPECT_EQ(Raw(*store, key), std::to_string(kThreads * kEach));
}

// A value put in two parts is stored joined, in every view that writes.
TEST(Txn, AValuePutInTwoPartsIsStoredJoined) {
  testing::TempDir dir;
  auto store = Open(dir.path());
  WriteBatch(*store, [](Txn& txn) { txn.Put("k/batch", "head:", "tail"); });
  // An empty head or an empty tail adds nothing to the stored value, as this line and the next
  // show.
  RunLocked(*store, [](Txn& txn) { txn.Put("k/locked", "", "tail"); });
  RunWithConflictRetry(*store, [](Txn& txn) { txn.Put("k/txn", "head:", ""); });
  EXPECT_EQ(Raw(*store, "k/batch"), "head:tail");
  EXPECT_EQ(Raw(*store, "k/locked"), "tail");
  EXPECT_EQ(Raw(*store, "k/txn"), "head:");
  // A snapshot only reads, so the two-part put must be refused there too.
  EXPECT_THAT(Failure([&] {
                ReadSnapshot(*store, [](Txn& txn) { txn.Put("k/snapshot", "a", "b"); });
              }).Text(),
              HasSubstr("cannot write"));
}

}  // namespace
}  // namespace server::internal::embedded::store_test

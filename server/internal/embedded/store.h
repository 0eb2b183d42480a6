// The persistent store: one embedded, durable, ordered key-value database with optimistic
// read-write transactions, shared by the entity, record, index, reverse-index and plan
// repositories (key layout in keys.h).
//
// One process owns a store directory: a second open of the same directory, from this or another
// process, fails at once. Every commit is flushed to stable storage before it returns, unless the
// store is opened with flush_every_write false (see StoreOptions). The runs' entity locks live in
// memory beside the store (entity_locks()), not in its rows, since no run of a later process holds
// them; locks that older programs wrote into rows are cleared when the store opens. A background
// task reclaims the space of overwritten and deleted keys every gc_interval. A store whose
// write-ahead log or MANIFEST is damaged does not open: beside the database's own checks, the
// sequence number last known to be on stable storage must be found again and the MANIFEST must be
// no shorter than it was then (both recorded every kFlushedMarkInterval and at Close). Close waits
// for the repository calls under way; a call after Close fails with "store is closed", and a
// second Close does nothing.
//
// With StoreOptions::entity_files set, finished plans and journal entries are deleted, and the
// entity files that plans replaced removed, in batches by the store's Retirement (retirement.h);
// Close makes its last pass first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/pkg/client/entitylocks.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "server/internal/embedded/retirement.h"

namespace rocksdb {
class Env;
class OptimisticTransactionDB;
class Status;
}  // namespace rocksdb

namespace server::internal::embedded {

inline constexpr std::chrono::seconds kGcInterval{600};
// How often the background task records how far the log is on stable storage.
inline constexpr std::chrono::seconds kFlushedMarkInterval{1};
inline constexpr int kMaxConflictRetries = 100;
// The sub-directory of the store directory that holds the database files.
inline constexpr std::string_view kDatabaseDir = "db";

struct StoreOptions {
  std::chrono::milliseconds gc_interval = kGcInterval;
  // False: only the writes made with Flush::kNow (kv.h) are flushed to stable storage before they
  // return; every other commit reaches it at the latest with the next flushed write, because the
  // database logs all commits in one sequence and a flush covers everything logged before it. A
  // crash of the machine or of the process may lose the commits after the last flushed one (the
  // log holds them in memory until it is flushed).
  // Sound when every write that must survive is either flushed itself or done again after such a
  // crash, as the writes of execution plans are: a plan is stored flushed before its first command
  // and deleted after its last, and a plan still stored is resumed at the next start.
  bool flush_every_write = true;
  // The root folder of the entity files that the work kept in this store writes: when set, the
  // store retires finished work in batches (retirement.h) and removes replaced files there.
  std::string entity_files;
  // The database's environment; absent: the system's. Tests hand in one that fails on demand.
  std::shared_ptr<rocksdb::Env> env;
  // What rows may name outside the store (entity files written but not flushed) is put on stable
  // storage before the rows are: around_log_flush runs every flush of the log the store makes
  // (SyncLog, the periodic and closing flush, a write flushed at once), handed the flush to call
  // once after its own work; before_table_write runs before the database writes the rows of its
  // write buffer into a data file (on the database's flush thread). Either failing counts as a
  // failed write (Handle::WriteFailed): the log is not flushed again in this run. Absent: nothing
  // is done first.
  std::function<void(const std::function<void()>& flush)> around_log_flush;
  std::function<void()> before_table_write;
};

class Store;

// The store's retirement as the entity files' remover, keeping the store alive; null without
// StoreOptions::entity_files.
std::shared_ptr<core::client::EntityFileRemovals> EntityFileRemovalsOf(
    std::shared_ptr<Store> store);

// Opens (creating when missing) the database under data_dir/db. Fails with "open rocksdb store at
// {}: {}" (the path, the cause's text), or with "store directory {} is already in use: {}" when
// another open store holds it.
std::shared_ptr<Store> Open(const std::string& data_dir, StoreOptions options = {});

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Stops the space-reclamation task (a running pass finishes first) and closes the database.
  void Close();

  // Writes and commits flushed to stable storage since opening; a measure for benchmarks.
  uint64_t SyncedCommits() const { return synced_commits_.load(std::memory_order_relaxed); }
  void CountSyncedCommit() { synced_commits_.fetch_add(1, std::memory_order_relaxed); }

  // Puts every write that returned before this call on stable storage. Calls made at the same time
  // share one flush of the log; writes go on meanwhile. After a failed write or flush: "the
  // store's log is not flushed after a failed write" (a failed flush counts as a failed write).
  void SyncLog() EXCLUDES(sync_mu_);
  // The sequence number of the last write made; throws "store is closed" after Close.
  uint64_t LatestSequence();
  // Every write numbered up to the answer is known to be on stable storage.
  uint64_t SyncedTo() const EXCLUDES(sync_mu_);
  // A flush of the log succeeded that carried every write numbered up to sequence.
  void NoteSynced(uint64_t sequence) EXCLUDES(sync_mu_);

  // A write or a flush of the log failed (see Handle::WriteFailed): the store takes no more
  // writes in this run.
  bool WriteFailed() const;

  // The lock of RunLocked's updates (kv.h).
  platform::concurrency::Mutex& update_mu() { return update_mu_; }

  // The store's retirement; null without StoreOptions::entity_files.
  Retirement* retirement() const { return retirement_.get(); }

  // The entity locks held by this process's runs, shared by every entity repository of the store.
  core::client::EntityLocks& entity_locks() { return entity_locks_; }

  // The open database, held open while the handle lives (handles may nest on one thread);
  // throws "store is closed" after Close.
  class Handle {
   public:
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle();
    rocksdb::OptimisticTransactionDB& DB() const;
    bool FlushEveryWrite() const { return store_.options_.flush_every_write; }
    // A write failed (not for a conflict): the database's log may hold a torn write, so it is
    // never flushed again by this store (the database refuses to, or stops the process).
    void WriteFailed() const { store_.write_failed_.store(true); }
    // Runs write, a write flushed to stable storage, as a flush of the log (around_log_flush).
    void Flushing(const std::function<void()>& write) const { store_.FlushingLog(write); }
    // A write flushed to stable storage succeeded; before: the latest sequence number before it.
    void Synced(uint64_t before) const {
      store_.CountSyncedCommit();
      store_.NoteSynced(before);
    }

   private:
    friend class Store;
    explicit Handle(Store& store) : store_(store) {}
    Store& store_;
  };
  // Also turns the database's per-thread performance counters off on the calling thread.
  Handle Acquire();

 private:
  friend std::shared_ptr<Store> Open(const std::string& data_dir, StoreOptions options);
  Store(std::unique_ptr<rocksdb::OptimisticTransactionDB> db, StoreOptions options);
  void GcLoop();
  // Flushes the log and records its last sequence number as on stable storage; failures are
  // logged. Called by the background task and by Close only.
  void MarkFlushed(rocksdb::OptimisticTransactionDB& db);
  // Runs flush, a flush of the log, through StoreOptions::around_log_flush.
  void FlushingLog(const std::function<void()>& flush) const;
  // Writes the log's buffer to its file and flushes the file, through FlushingLog; a failure of
  // either (or of what around_log_flush does first) is the status returned.
  rocksdb::Status FlushLog(rocksdb::OptimisticTransactionDB& db) const;

  StoreOptions options_;
  std::unique_ptr<rocksdb::OptimisticTransactionDB> db_;  // null once closed
  std::atomic<uint64_t> synced_commits_{0};
  std::atomic<bool> write_failed_{false};  // see Handle::WriteFailed
  // Set by the database's flush thread when StoreOptions::before_table_write failed.
  std::shared_ptr<std::atomic<bool>> table_write_failed_;
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar changed_;  // users_ fell to zero after stop_, or stop_ was set
  int users_ GUARDED_BY(mu_) = 0;           // open handles
  bool stop_ GUARDED_BY(mu_) = false;       // set once by Close
  std::thread gc_;                          // the space-reclamation task
  std::string path_;                        // the database directory
  uint64_t marked_ = 0;                     // the sequence number last recorded as flushed
  uint64_t marked_manifest_size_ = 0;       // the MANIFEST size recorded with it

  platform::concurrency::Mutex update_mu_;  // see update_mu()

  mutable platform::concurrency::Mutex sync_mu_;
  platform::concurrency::CondVar synced_;        // a flush of the log ended
  bool syncing_ GUARDED_BY(sync_mu_) = false;    // a caller of SyncLog is flushing
  uint64_t synced_to_ GUARDED_BY(sync_mu_) = 0;  // the log is on stable storage up to here

  std::unique_ptr<Retirement> retirement_;  // set by Open with StoreOptions::entity_files
  core::client::EntityLocks entity_locks_;  // see entity_locks()
};

}  // namespace server::internal::embedded

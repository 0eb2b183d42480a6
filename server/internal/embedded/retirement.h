// The retirement of finished work in the persistent store: the deletion of finished plans and
// journal entries, and the removal of entity files that finished plans replaced, done in batches
// so that many plans and events share the flushes that make this safe after a crash of the
// machine.
//
// A plan's commands write entity files and rows that name them; the rows are not flushed one by
// one, but the log is one sequence and what a crash keeps of it is a prefix. The order below keeps
// every prefix sound:
//   1. the entity files of every retired plan are on stable storage before its deletion is: every
//      flush of the store's log, and every write of the database's data files, flushes the entity
//      files written before it first (StoreOptions::around_log_flush and before_table_write, wired
//      to core::client::UnflushedFiles);
//   2. the deletions of the retired plans and journal entries are written in one write, not
//      flushed: while a deletion is not on stable storage, the plan or event it deletes is still
//      there after a crash and runs again, rewriting what it covers;
//   3. an entity file that a plan replaced is removed only once every plan stored before the
//      removal was asked for is deleted and that deletion is on stable storage, so that no plan
//      that could still be resumed reads it. The flushes of the journal's appends and the store's
//      periodic one (store.h) carry the deletions; only Flush and Close flush the log for it.
// A background task takes everything retired since its last pass, waiting up to kRetireLinger
// after the first so that a pass serves many, and passes again while removals wait. Failures (out
// of space, say) are logged and the work stays pending for the next pass; a plan or entry left
// behind only runs again at the next start. Close makes a last pass and stops the task; later
// retirements are ignored (left for the next start) and removals asked for later are not done (the
// files stay).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/pkg/client/fs_storage.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace server::internal::embedded {

class Store;

inline constexpr std::chrono::milliseconds kRetireLinger{100};

class Retirement final : public core::client::EntityFileRemovals {
 public:
  // entity_files: the root folder of the entity files. Every plan the store holds now counts as
  // stored before any removal.
  Retirement(Store& store, std::string entity_files);
  ~Retirement() override;
  Retirement(const Retirement&) = delete;
  Retirement& operator=(const Retirement&) = delete;

  // The plan under the stored key (prefix included) was written.
  void PlanStored(const std::string& key) EXCLUDES(mu_);
  // The plan under the stored key is finished: it is deleted by a coming pass.
  void RetirePlan(const std::string& key) EXCLUDES(mu_);
  // The journal entry under key is finished: it is deleted by a coming pass.
  void RetireEntry(const std::string& key) EXCLUDES(mu_);
  // Removes the entity file at rel (relative to the root folder) once step 3 allows.
  void Remove(const std::string& rel) override EXCLUDES(mu_);

  // Runs a pass now and waits for it; for tests and the stop.
  void Flush() EXCLUDES(mu_);
  // A last pass; stops the task. A second call does nothing.
  void Close() EXCLUDES(mu_);

  // Entity files waiting for removal; a measure for tests.
  size_t WaitingRemovals() const EXCLUDES(mu_);

 private:
  struct Removal {
    uint64_t ticket;  // the plan generation when it was asked for
    std::string rel;
  };

  void Loop() EXCLUDES(mu_);
  // Wakes the task when the retired work just queued lets it start (first piece) or end (a full
  // pass) its wait.
  void WakeForWork() REQUIRES(mu_);
  // One pass; serialised by pass_mu_. final: flush the log when a removal waits for it.
  void Pass(bool final) EXCLUDES(mu_, pass_mu_);
  // The lowest generation of a plan whose deletion is not yet on stable storage.
  uint64_t LowWater() const REQUIRES(mu_);

  Store& store_;
  const std::string entity_files_;

  platform::concurrency::Mutex pass_mu_ ACQUIRED_BEFORE(mu_);
  mutable platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar changed_;  // work arrived, a pass ended, or stop_ was set
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  // Plans stored and not yet deleted on stable storage, by stored key, with their generation.
  std::map<std::string, uint64_t> live_ GUARDED_BY(mu_);
  // Plans whose deletion was written but is not known to be flushed yet (all of them in live_),
  // with the sequence number it was written under (at most).
  std::vector<std::pair<std::string, uint64_t>> deleted_ GUARDED_BY(mu_);
  std::vector<std::string> plans_ GUARDED_BY(mu_);    // retired, deletion not written yet
  std::vector<std::string> entries_ GUARDED_BY(mu_);  // retired, deletion not written yet
  std::deque<Removal> removals_ GUARDED_BY(mu_);      // in ticket order
  uint64_t passes_ GUARDED_BY(mu_) = 0;               // passes finished
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread task_;
};

}  // namespace server::internal::embedded

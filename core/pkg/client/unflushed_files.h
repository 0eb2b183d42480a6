// Entity files written and closed but not yet known to be on stable storage, flushed together in
// one batch when something that may name them is about to reach stable storage.
//
// A store that writes rows naming entity files without flushing each file first
// (FSEntityStorageRepo with an UnflushedFiles) keeps the order "file before any row naming it" on
// stable storage by flushing the batch before it flushes its own log (FlushThen) and before it
// writes rows into its data files (Flush). Each file of a batch is flushed with its directory (its
// name is new) and, for a directory not flushed before, the ones above it up to the first that was;
// the flushes of a batch run on a few threads at once, so that they share the file system's journal
// commits: the calling thread and the workers of a pool kept for the object's life.
//
// Invariants: when Flush or FlushThen's step begins, every file whose Add returned before the call
// began is on stable storage with its name. FlushThen flushes what was added before it, then,
// with Add waiting, what was added meanwhile, and runs its step: a file closed once that last batch
// was taken is added only after the step has returned, so the rows that name it are written after
// the step (and reach stable storage with a later flush). A failed flush throws, and
// so does every later one ("entity files could not be flushed: ..."): what the failed call left
// unflushed is unknown, so nothing that may name it may be flushed after it. A file that is gone
// when its batch is flushed (removed meanwhile) is skipped.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/errors/errors.h"

namespace core::client {

class UnflushedFiles {
 public:
  // folder: the root folder that the files' relative names are below.
  explicit UnflushedFiles(std::string folder, size_t threads = kFlushThreads);
  // Stops the pool's workers; no call may run.
  ~UnflushedFiles() = default;
  UnflushedFiles(const UnflushedFiles&) = delete;
  UnflushedFiles& operator=(const UnflushedFiles&) = delete;

  // The file rel (relative to the folder, cleaned) was written and closed; waits while a
  // FlushThen step runs.
  void Add(const std::string& rel) EXCLUDES(mu_);
  // Flushes every file added before the call.
  void Flush() EXCLUDES(flush_mu_, mu_);
  // Flushes every file added before the call, then runs step; Add is held back from the taking of
  // the last files to flush until step returns.
  void FlushThen(const std::function<void()>& step) EXCLUDES(flush_mu_, mu_);

  // Files added and not yet taken by a flush; a measure for tests.
  size_t Waiting() const EXCLUDES(mu_);
  // Calls of Add waiting for a FlushThen step to return; a measure for tests.
  size_t HeldBack() const EXCLUDES(mu_);

  static constexpr size_t kFlushThreads = 8;

 private:
  struct Job {
    std::string rel;  // empty: the root folder
    bool directory = false;
  };

  // Flushes files and their new directory entries; throws the first failure.
  void FlushBatch(std::vector<std::string> files) REQUIRES(flush_mu_);
  // Runs jobs on this thread and the pool's workers; the first failure, if any.
  std::optional<platform::errors::Error> RunJobs(const std::vector<Job>& jobs) REQUIRES(flush_mu_);
  // Takes jobs, the next one given by next, until none is left; the first failure, if any.
  std::optional<platform::errors::Error> Take(const std::vector<Job>& jobs,
                                              std::atomic<size_t>& next) const;
  // Flushes one file (data only) or directory.
  void FlushOne(const std::string& rel, bool directory) const;

  static constexpr size_t kFlushedDirsBound = 10000;
  static constexpr int kUnheldRounds = 3;  // batches FlushThen flushes before it holds Add back

  const std::string folder_;
  const size_t threads_;
  platform::concurrency::Mutex flush_mu_ ACQUIRED_BEFORE(mu_);  // one batch at a time
  // Directories (relative) whose own entry is on stable storage.
  std::set<std::string> flushed_dirs_ GUARDED_BY(flush_mu_);
  std::optional<platform::errors::Error> failed_ GUARDED_BY(flush_mu_);
  mutable platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar released_;  // holding_ was cleared
  std::vector<std::string> added_ GUARDED_BY(mu_);
  bool holding_ GUARDED_BY(mu_) = false;  // a FlushThen step runs
  size_t held_back_ GUARDED_BY(mu_) = 0;  // calls of Add waiting for holding_ to clear

  // threads_ - 1 workers, which take jobs beside the flushing thread.
  platform::concurrency::ThreadPool pool_;
};

}  // namespace core::client

// A fixed set of worker threads for fork/join work.
//
// RunAll hands all tasks but the first to the pool, runs the first on the calling thread and,
// while the others are unfinished, runs the ones no worker has started yet itself. A task may
// call RunAll again (on this pool or another): a waiting caller never sits idle while its own
// tasks are queued, so nesting of any depth finishes even with every worker busy or with no
// workers at all. The pool is safe to use from any thread; destruction finishes queued work
// and joins the workers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"

namespace platform::concurrency {

class ThreadPool {
 public:
  // threads workers (none: every task runs on its caller). Each worker calls on_start, when
  // given, before its first task (to set up the thread, for instance its name and scheduling).
  explicit ThreadPool(size_t threads, std::function<void()> on_start = nullptr);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Runs every task once and returns when all have finished. When tasks throw, the exception of
  // the lowest-numbered failing task is rethrown after all have finished.
  void RunAll(std::vector<std::function<void()>> tasks) EXCLUDES(mu_);

  // Runs fn(i) for i in [0, n), as RunAll does.
  void ParallelFor(size_t n, const std::function<void(size_t)>& fn);

  size_t Size() const { return workers_.size(); }

  struct Group;  // the tasks of one RunAll call

 private:
  void WorkerLoop() EXCLUDES(mu_);

  Mutex mu_;
  CondVar work_;  // signalled when ready_ grows or on shutdown
  // One entry per task handed to the workers; a group is shared by its caller and the workers
  // that hold entries of it, and the last to let go destroys it.
  std::deque<std::shared_ptr<Group>> ready_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace platform::concurrency

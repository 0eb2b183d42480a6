#include "platform/concurrency/thread_pool.h"

#include <exception>
#include <optional>
#include <utility>

namespace platform::concurrency {

// Task i and failures[i] belong to the one thread that took index i (Take, or the caller for 0).
struct ThreadPool::Group {
  explicit Group(std::vector<std::function<void()>> all)
      : unfinished(all.size()), tasks(std::move(all)), failures(tasks.size()) {
    for (size_t i = 1; i < tasks.size(); ++i) queued.push_back(i);
  }

  Mutex mu;
  CondVar done;                              // signalled when unfinished reaches 0
  std::deque<size_t> queued GUARDED_BY(mu);  // indexes of tasks nobody has started
  size_t unfinished GUARDED_BY(mu);
  std::vector<std::function<void()>> tasks;
  std::vector<std::exception_ptr> failures;  // by task index

  // Takes one queued task, if any is left.
  std::optional<size_t> Take() EXCLUDES(mu) {
    MutexLock lock(mu);
    if (queued.empty()) return std::nullopt;
    size_t i = queued.front();
    queued.pop_front();
    return i;
  }

  void Run(size_t i) EXCLUDES(mu) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
    // Release what the task holds before the caller can return.
    tasks[i] = nullptr;
    MutexLock lock(mu);
    if (--unfinished == 0) done.SignalAll();
  }

  void WaitUntilFinished() EXCLUDES(mu) {
    MutexLock lock(mu);
    while (unfinished != 0) done.Wait(mu);
  }
};

ThreadPool::ThreadPool(size_t threads, std::function<void()> on_start) {
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this, on_start] {
      if (on_start) on_start();
      WorkerLoop();
    });
  }
}

ThreadPool::~ThreadPool() {
  {
    MutexLock lock(mu_);
    stopping_ = true;
  }
  work_.SignalAll();
  for (auto& w : workers_) w.join();
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Group> group;
    {
      MutexLock lock(mu_);
      while (!stopping_ && ready_.empty()) work_.Wait(mu_);
      if (ready_.empty()) return;  // stopping and drained
      group = std::move(ready_.front());
      ready_.pop_front();
    }
    // The caller may already have run the task itself; then the entry is stale.
    if (auto i = group->Take()) group->Run(*i);
  }
}

void ThreadPool::RunAll(std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  const size_t n = tasks.size();
  auto group = std::make_shared<Group>(std::move(tasks));
  if (n > 1 && !workers_.empty()) {
    {
      MutexLock lock(mu_);
      for (size_t i = 1; i < n; ++i) ready_.push_back(group);
    }
    if (n == 2) {
      work_.Signal();
    } else {
      work_.SignalAll();
    }
  }
  group->Run(0);
  while (auto i = group->Take()) group->Run(*i);
  group->WaitUntilFinished();
  // Take the failures out of the group: a worker may still hold the group and destroy it after
  // this returns, and the rethrown exception must then belong to this thread alone.
  std::vector<std::exception_ptr> failures = std::move(group->failures);
  group->failures.clear();
  for (auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

void ThreadPool::ParallelFor(size_t n, const std::function<void(size_t)>& fn) {
  std::vector<std::function<void()>> tasks;
  tasks.reserve(n);
  for (size_t i = 0; i < n; ++i) tasks.emplace_back([&fn, i] { fn(i); });
  RunAll(std::move(tasks));
}

}  // namespace platform::concurrency

#include "platform/concurrency/thread_pool.h"

#include <exception>
#include <optional>
#include <utility>

namespace platform::concurrency {

struct ThreadPool::Group {
  std::mutex mu;
  std::condition_variable done;  // signalled when unfinished reaches 0
  std::deque<size_t> queued;     // indexes of tasks nobody has started
  size_t unfinished = 0;
  std::vector<std::function<void()>> tasks;
  std::vector<std::exception_ptr> failures;  // by task index

  // Takes one queued task, if any is left.
  std::optional<size_t> Take() {
    std::lock_guard lock(mu);
    if (queued.empty()) return std::nullopt;
    size_t i = queued.front();
    queued.pop_front();
    return i;
  }

  void Run(size_t i) {
    try {
      tasks[i]();
    } catch (...) {
      failures[i] = std::current_exception();
    }
    // Release what the task holds before the caller can return.
    tasks[i] = nullptr;
    std::lock_guard lock(mu);
    if (--unfinished == 0) done.notify_all();
  }
};

ThreadPool::ThreadPool(size_t threads) {
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& w : workers_) w.join();
}

void ThreadPool::WorkerLoop() {
  for (;;) {
    std::shared_ptr<Group> group;
    {
      std::unique_lock lock(mu_);
      work_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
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
  auto group = std::make_shared<Group>();
  size_t n = tasks.size();
  group->tasks = std::move(tasks);
  group->failures.resize(n);
  group->unfinished = n;
  for (size_t i = 1; i < n; ++i) group->queued.push_back(i);
  if (n > 1 && !workers_.empty()) {
    {
      std::lock_guard lock(mu_);
      for (size_t i = 1; i < n; ++i) ready_.push_back(group);
    }
    if (n == 2) {
      work_.notify_one();
    } else {
      work_.notify_all();
    }
  }
  group->Run(0);
  while (auto i = group->Take()) group->Run(*i);
  {
    std::unique_lock lock(group->mu);
    group->done.wait(lock, [&] { return group->unfinished == 0; });
  }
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

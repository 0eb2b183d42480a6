/*
 * Posting appends a task to its client's queue, and each worker loops taking the front task of the
 * client whose turn it is. One mutex guards queues, turns and the waiting count, which change
 * together. Tasks run outside that lock, so they may post more work.
 */
#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <utility>

namespace platform::concurrency {

WorkerPool::WorkerPool(size_t threads, size_t capacity, std::function<void()> on_start,
                       size_t per_client)
    : size_(std::max<size_t>(1, threads)),
      capacity_(std::max<size_t>(1, capacity)),
      per_client_(per_client) {
  for (size_t i = 0; i < size_; ++i) {
    workers_.Start([this, on_start] {
      if (on_start) on_start();
      while (std::optional<Task> task = Take()) (*task)();
    });
  }
}

bool WorkerPool::TryPost(Task task, Client client) {
  MutexLock lock(mu_);
  if (waiting_ >= capacity_) return false;
  if (per_client_ > 0 && client != 0) {
    // A lookup with find leaves no empty queue behind when the post is refused.
    auto it = queues_.find(client);
    if (it != queues_.end() && it->second.size() >= per_client_) return false;
  }
  if (!PostLocked(std::move(task), client)) return false;
  lock.Unlock();
  not_empty_.Signal();
  return true;
}

bool WorkerPool::PostOverCapacity(Task task, Client client) {
  MutexLock lock(mu_);
  if (!PostLocked(std::move(task), client)) return false;
  lock.Unlock();
  not_empty_.Signal();
  return true;
}

bool WorkerPool::PostLocked(Task task, Client client) {
  if (stopped_) return false;
  std::deque<Task>& queue = queues_[client];
  // Only an empty queue adds a turn: a duplicate could outlive the queue, and Take would then look
  // up an erased client.
  if (queue.empty()) turns_.push_back(client);
  queue.push_back(std::move(task));
  ++waiting_;
  return true;
}

std::optional<WorkerPool::Task> WorkerPool::Take() {
  MutexLock lock(mu_);
  while (!stopped_ && turns_.empty()) not_empty_.Wait(mu_);
  if (turns_.empty()) return std::nullopt;
  const Client client = turns_.front();
  turns_.pop_front();
  auto it = queues_.find(client);
  Task task = std::move(it->second.front());
  it->second.pop_front();
  // With A and B from client 1, then C from client 2, the order is A, C, B.
  if (it->second.empty()) {
    queues_.erase(it);
  } else {
    turns_.push_back(client);  // its next task waits for the others' turns
  }
  --waiting_;
  return task;
}

void WorkerPool::Stop() {
  {
    MutexLock lock(mu_);
    // Set under the lock, so no worker can miss the wake-up between its check and its wait.
    stopped_ = true;
  }
  not_empty_.SignalAll();
  workers_.Join();
}

}  // namespace platform::concurrency

// A fixed set of worker threads that run posted tasks, from a queue of bounded length, shared
// fairly between the clients that post them.
//
// Each task is posted for a client (a key the caller chooses: a connection, say; 0 for tasks of
// no client in particular, which share one queue and are not bound by per_client). The tasks of one
// client run in the order they were posted; the clients with tasks waiting take turns (round
// robin), so a client that posts a thousand tasks puts another's next task behind at most one of
// its own, not behind the thousand. TryPost refuses a task when the queue is full, or when its
// client already has per_client tasks waiting, so callers can answer "too busy" instead of waiting;
// PostOverCapacity queues beyond both bounds, for the follow-up work of tasks already admitted.
// Stop refuses further tasks, lets the workers finish every queued one and joins them; the
// destructor stops as well. Tasks must not throw (an escaping exception ends the process).
// Thread-safe; Stop may be called more than once and from any thread but a worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_group.h"

namespace platform::concurrency {

class WorkerPool {
 public:
  using Task = std::function<void()>;
  using Client = uint64_t;

  // threads workers (at least one) and a queue of at most capacity waiting tasks (0 counts as
  // 1), at most per_client of them from one client (0: no bound but capacity). Each worker calls
  // on_start, when given, before its first task (to set up the thread, for instance its
  // scheduling).
  WorkerPool(size_t threads, size_t capacity, std::function<void()> on_start = nullptr,
             size_t per_client = 0);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(); }

  // Queues task when the queue and its client's share have room; false (task dropped) when
  // either is full or the pool is stopped.
  bool TryPost(Task task, Client client = 0) EXCLUDES(mu_);
  // Queues task even when the queue or its client's share is full; false (task dropped) once
  // stopped.
  bool PostOverCapacity(Task task, Client client = 0) EXCLUDES(mu_);
  // Refuses further tasks, waits until the queued ones have run and joins the workers.
  void Stop() EXCLUDES(mu_);

  size_t Size() const { return size_; }

 private:
  bool PostLocked(Task task, Client client) REQUIRES(mu_);
  // The next task, in turn; nullopt once stopped and drained.
  std::optional<Task> Take() EXCLUDES(mu_);

  const size_t size_;
  const size_t capacity_;
  const size_t per_client_;
  Mutex mu_;
  CondVar not_empty_;
  bool stopped_ GUARDED_BY(mu_) = false;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  // The waiting tasks of each client that has some, and the clients in their turn: each client
  // with tasks appears once in turns_.
  std::unordered_map<Client, std::deque<Task>> queues_ GUARDED_BY(mu_);
  std::deque<Client> turns_ GUARDED_BY(mu_);
  ThreadGroup workers_;  // each takes and runs tasks until the pool is stopped and drained
};

}  // namespace platform::concurrency

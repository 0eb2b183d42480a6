// A fixed set of worker threads that run posted tasks in the order they were posted, from a
// queue of bounded length (BoundedQueue).
//
// TryPost refuses a task when the queue is full, so callers can answer "too busy" instead of
// waiting; PostOverCapacity queues beyond the bound, for the follow-up work of tasks already
// admitted. Stop refuses further tasks, lets the workers finish every queued one and joins
// them; the destructor stops as well. Tasks must not throw (an escaping exception ends the
// process). Thread-safe; Stop may be called more than once and from any thread but a worker.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/concurrency/bounded_queue.h"
#include "platform/concurrency/thread_group.h"

namespace platform::concurrency {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // threads workers (at least one) and a queue of at most capacity waiting tasks. Each worker
  // calls on_start, when given, before its first task (to set up the thread, for instance its
  // scheduling).
  WorkerPool(size_t threads, size_t capacity, std::function<void()> on_start = nullptr);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { Stop(); }

  // Queues task when the queue has room; false (task dropped) when it is full or stopped.
  bool TryPost(Task task) { return queue_.TryPush(std::move(task)); }
  // Queues task even when the queue is full; false (task dropped) once stopped.
  bool PostOverCapacity(Task task) { return queue_.PushOverCapacity(std::move(task)); }
  // Refuses further tasks, waits until the queued ones have run and joins the workers.
  void Stop();

  size_t Size() const { return size_; }

 private:
  const size_t size_;
  BoundedQueue<Task> queue_;
  ThreadGroup workers_;  // each pops and runs tasks until the queue is closed and drained
};

}  // namespace platform::concurrency

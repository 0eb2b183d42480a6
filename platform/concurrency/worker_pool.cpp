#include "platform/concurrency/worker_pool.h"

#include <algorithm>
#include <utility>

namespace platform::concurrency {

WorkerPool::WorkerPool(size_t threads, size_t capacity, std::function<void()> on_start)
    : size_(std::max<size_t>(1, threads)), queue_(capacity) {
  for (size_t i = 0; i < size_; ++i) {
    workers_.Start([this, on_start] {
      if (on_start) on_start();
      while (std::optional<Task> task = queue_.Pop()) (*task)();
    });
  }
}

void WorkerPool::Stop() {
  queue_.Close();
  workers_.Join();
}

}  // namespace platform::concurrency

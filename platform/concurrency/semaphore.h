// A counting semaphore: Acquire takes one permit, waiting while none is free; Release returns
// one. The context-aware Acquire throws the context's error when it ends first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/context/context.h"

namespace platform::concurrency {

class Semaphore {
 public:
  explicit Semaphore(size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire();
  void Acquire(const context::Context& ctx);
  bool TryAcquire();
  void Release();
  // Free permits now (a snapshot).
  size_t Available() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  size_t available_;
};

}  // namespace platform::concurrency

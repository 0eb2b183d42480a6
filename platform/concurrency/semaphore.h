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

// Counts outstanding work: Add before the work starts, Done when it ends, Wait until none is
// left.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(size_t n = 1);
  // Throws an Error when called more often than Add allowed.
  void Done();
  void Wait() const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  size_t count_ = 0;
};

}  // namespace platform::concurrency

// A counting semaphore: Acquire takes one permit, waiting while none is free; Release returns
// one. The context-aware Acquire throws the context's error when it ends first.
#pragma once

#include <cstddef>

#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"

namespace platform::concurrency {

class Semaphore {
 public:
  explicit Semaphore(size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void Acquire() EXCLUDES(mu_);
  void Acquire(const context::Context& ctx) EXCLUDES(mu_);
  bool TryAcquire() EXCLUDES(mu_);
  void Release() EXCLUDES(mu_);
  // Free permits now (a snapshot).
  size_t Available() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar freed_;
  size_t available_ GUARDED_BY(mu_);
};

}  // namespace platform::concurrency

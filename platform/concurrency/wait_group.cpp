/*
 * Keeps a mutex-guarded count and blocks waiters until it falls to zero.
 */
#include "platform/concurrency/wait_group.h"

#include "platform/errors/errors.h"

namespace platform::concurrency {

void WaitGroup::Add(size_t n) {
  MutexLock lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  MutexLock lock(mu_);
  // Checked before the decrement, since the unsigned count_ would wrap and keep waiters blocked.
  if (count_ == 0) throw errors::Error("wait group counter is already zero");
  if (--count_ == 0) zero_.SignalAll();
}

void WaitGroup::Wait() const {
  MutexLock lock(mu_);
  while (count_ != 0) zero_.Wait(mu_);
}

size_t WaitGroup::Count() const {
  MutexLock lock(mu_);
  return count_;
}

}  // namespace platform::concurrency

/*
 * Keeps a count of free permits under mu_ and lets threads wait on freed_ while it is zero, each
 * testing the count again after waking.
 */
#include "platform/concurrency/semaphore.h"

namespace platform::concurrency {

void Semaphore::Acquire() {
  MutexLock lock(mu_);
  while (available_ == 0) freed_.Wait(mu_);
  --available_;
}

void Semaphore::Acquire(const context::Context& ctx) {
  // Registered before our lock is taken, as in BoundedQueue.
  context::Subscription wake = ctx.OnCancel([this] {
    MutexLock lock(mu_);
    // Wakes all waiters, since a single signal could reach one with another context.
    freed_.SignalAll();
  });
  std::optional<context::TimePoint> deadline = ctx.Deadline();
  MutexLock lock(mu_);
  // A free permit is taken even when ctx has already ended: Err is read only while the count is
  // zero.
  while (available_ == 0) {
    if (auto err = ctx.Err()) throw *err;
    if (deadline) {
      freed_.WaitUntil(mu_, *deadline);
    } else {
      freed_.Wait(mu_);
    }
  }
  --available_;
}

bool Semaphore::TryAcquire() {
  MutexLock lock(mu_);
  if (available_ == 0) return false;
  --available_;
  return true;
}

void Semaphore::Release() {
  {
    MutexLock lock(mu_);
    ++available_;
  }
  freed_.Signal();
}

size_t Semaphore::Available() const {
  MutexLock lock(mu_);
  return available_;
}

}  // namespace platform::concurrency

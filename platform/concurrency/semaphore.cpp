#include "platform/concurrency/semaphore.h"

namespace platform::concurrency {

void Semaphore::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [&] { return available_ > 0; });
  --available_;
}

void Semaphore::Acquire(const context::Context& ctx) {
  // Registered before our lock is taken, as in BoundedQueue.
  context::Subscription wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    freed_.notify_all();
  });
  std::optional<context::TimePoint> deadline = ctx.Deadline();
  std::unique_lock lock(mu_);
  while (available_ == 0) {
    if (auto err = ctx.Err()) throw *err;
    if (deadline) {
      freed_.wait_until(lock, *deadline);
    } else {
      freed_.wait(lock);
    }
  }
  --available_;
}

bool Semaphore::TryAcquire() {
  std::lock_guard lock(mu_);
  if (available_ == 0) return false;
  --available_;
  return true;
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++available_;
  }
  freed_.notify_one();
}

size_t Semaphore::Available() const {
  std::lock_guard lock(mu_);
  return available_;
}

}  // namespace platform::concurrency

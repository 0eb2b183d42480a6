#include "platform/concurrency/wait_group.h"

#include "platform/errors/errors.h"

namespace platform::concurrency {

void WaitGroup::Add(size_t n) {
  std::lock_guard lock(mu_);
  count_ += n;
}

void WaitGroup::Done() {
  std::lock_guard lock(mu_);
  if (count_ == 0) throw errors::Error("wait group counter is already zero");
  if (--count_ == 0) zero_.notify_all();
}

void WaitGroup::Wait() const {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

size_t WaitGroup::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

}  // namespace platform::concurrency

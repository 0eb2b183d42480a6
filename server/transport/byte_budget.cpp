/*
 * Counts bytes in use under a lock, with a higher cap for small holders.
 */
#include "server/transport/byte_budget.h"

namespace server::transport {

bool ByteBudget::TryTake(size_t n, size_t holding) {
  platform::concurrency::MutexLock lock(mu_);
  const size_t cap = holding <= small_holding_ ? limit_ + small_reserve_ : limit_;
  // Small holders may have pushed in_use_ past limit_, so that is tested first; otherwise the
  // subtraction would wrap.
  if (in_use_ > cap || n > cap - in_use_) return false;
  in_use_ += n;
  return true;
}

void ByteBudget::Give(size_t n) {
  platform::concurrency::MutexLock lock(mu_);
  in_use_ -= n;
}

size_t ByteBudget::InUse() const {
  platform::concurrency::MutexLock lock(mu_);
  return in_use_;
}

}  // namespace server::transport

/*
 * Counts the messages between an operation and the writer. Each successful Acquire is paired with
 * one Release, and Release and Close hand parked subscriptions to the caller, who wakes them once
 * mu_ is free.
 */
#include "server/transport/outbound_window.h"

#include <utility>

namespace server::transport {

bool OutboundWindow::Acquire(const platform::context::Context* ctx, bool wait) {
  // Registered before mu_ is taken and released after it is let go: the callback takes mu_.
  platform::context::Subscription wake;
  if (ctx) {
    wake = ctx->OnCancel([this] {
      // Holding mu_ keeps the signal from falling between a waiter's check of ctx and its wait,
      // where it would be lost.
      platform::concurrency::MutexLock lock(mu_);
      changed_.SignalAll();
    });
  }
  platform::concurrency::MutexLock lock(mu_);
  while (wait && !closed_ && queued_ >= capacity_ && !(ctx && ctx->Done())) changed_.Wait(mu_);
  if (closed_ || (ctx && ctx->Done())) return false;
  // Without wait this may pass capacity_.
  ++queued_;
  return true;
}

bool OutboundWindow::ParkIfFull(std::shared_ptr<WatchedSubscription> w) {
  platform::concurrency::MutexLock lock(mu_);
  if (closed_ || queued_ < capacity_) return false;
  parked_.push_back(std::move(w));
  return true;
}

OutboundWindow::Parked OutboundWindow::Release() {
  Parked resumed;
  platform::concurrency::MutexLock lock(mu_);
  --queued_;
  changed_.SignalAll();
  if (queued_ < capacity_) resumed.swap(parked_);
  return resumed;
}

OutboundWindow::Parked OutboundWindow::Close() {
  Parked resumed;
  platform::concurrency::MutexLock lock(mu_);
  closed_ = true;
  changed_.SignalAll();
  resumed.swap(parked_);
  return resumed;
}

}  // namespace server::transport

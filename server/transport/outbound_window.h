// The operation messages of one WebSocket on their way to its writer. At most capacity of them
// may wait for the writer: an operation that would exceed that waits (a query's few messages do
// not wait; see Acquire) or, for a watched subscription, is parked until the writer has caught
// up. So a client that does not read holds back its own subscriptions, never the server.
//
// Thread-safe: every member but capacity_ is guarded by mu_, a leaf lock. Invariants: once
// closed_ is set it stays set and nothing is parked any more; parked_ is empty whenever
// queued_ < capacity_ or closed_, except between the call that changed that and its caller
// waking what it was handed.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"
#include "server/transport/watched_subscription.h"

namespace server::transport {

class OutboundWindow {
 public:
  using Parked = std::vector<std::shared_ptr<WatchedSubscription>>;

  explicit OutboundWindow(size_t capacity) : capacity_(capacity) {}
  OutboundWindow(const OutboundWindow&) = delete;
  OutboundWindow& operator=(const OutboundWindow&) = delete;

  // Takes a place for one message. With wait set it first waits while capacity messages wait
  // for the writer. False (no place taken) when the window is closed or ctx (when given) ended.
  bool Acquire(const platform::context::Context* ctx, bool wait) EXCLUDES(mu_);
  // Parks w when capacity messages wait for the writer and the window is open: true then, and
  // w is handed back by Release or Close, to be woken.
  bool ParkIfFull(std::shared_ptr<WatchedSubscription> w) EXCLUDES(mu_);
  // Gives back the place of a message written or dropped. Answers the parked subscriptions when
  // there is room again (the caller wakes them).
  Parked Release() EXCLUDES(mu_);
  // No more places are given; waiting Acquire calls fail. Answers the parked subscriptions.
  Parked Close() EXCLUDES(mu_);

 private:
  const size_t capacity_;
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar changed_;  // signalled when queued_ falls, on close, on ctx end
  size_t queued_ GUARDED_BY(mu_) = 0;       // messages not yet written
  bool closed_ GUARDED_BY(mu_) = false;
  Parked parked_ GUARDED_BY(mu_);  // subscriptions waiting for the writer to catch up
};

}  // namespace server::transport

// A WebSocket subscription whose responses are made on the workers when its events arrive: no
// thread waits for its events. Its event queue calls wake (WsSession::Wake), which schedules a
// drain; a drain answers every event that can be taken at once.
//
// Scheduling, guarded by mu_ (a leaf lock): at most one drain of the subscription is queued or
// running at a time (scheduled_). A wake-up while one runs sets again_, so that the drain makes
// one more pass instead of a second drain being queued; once done_ is set no drain is scheduled
// again. The subscription is made scheduled, so that no drain starts before it is set up; its
// owner then queues the first.
//
// op, ready, on_cancel and slot are set once by the worker that prepares the subscription, before
// the first drain is queued, and reset only by the drain (or preparer) that ends it; the queue's
// hand-off orders these accesses, so they need no lock.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"
#include "server/transport/operation.h"
#include "server/transport/operation_ticket.h"
#include "server/transport/server_activity.h"

namespace server::transport {

class WatchedSubscription {
 public:
  WatchedSubscription(OperationTicket ticket, platform::context::Context ctx)
      : ticket_(std::move(ticket)), ctx_(std::move(ctx)) {}
  WatchedSubscription(const WatchedSubscription&) = delete;
  WatchedSubscription& operator=(const WatchedSubscription&) = delete;

  const OperationTicket& ticket() const { return ticket_; }
  const platform::context::Context& ctx() const { return ctx_; }

  // True when the caller must queue a drain now; false when one is queued or running already
  // (it will make another pass) or the subscription has ended.
  bool Schedule() EXCLUDES(mu_);
  // Queuing the drain Schedule asked for failed.
  void Unschedule() EXCLUDES(mu_);
  // A drain starts a pass: wake-ups from now on are seen by this pass or ask for the next.
  void BeginPass() EXCLUDES(mu_);
  // A drain's pass found nothing more to take: true when the drain ends (no wake-up came
  // meanwhile, and it is no longer scheduled), false when it must make another pass.
  bool EndPass() EXCLUDES(mu_);
  // No drain is scheduled from now on.
  void MarkDone() EXCLUDES(mu_);

  std::shared_ptr<Operation> op;
  std::function<bool()> ready;                // an event (or the end) can be taken at once
  platform::context::Subscription on_cancel;  // wakes it when ctx ends
  std::shared_ptr<OperationSlot> slot;        // counts it as running until it ends

 private:
  const OperationTicket ticket_;
  const platform::context::Context ctx_;
  platform::concurrency::Mutex mu_;
  bool scheduled_ GUARDED_BY(mu_) = true;  // a drain is queued or running
  bool again_ GUARDED_BY(mu_) = false;     // woken while a drain runs
  bool done_ GUARDED_BY(mu_) = false;
};

}  // namespace server::transport

// The entity stream of the server: the core writes every entity event to it, and it hands each
// event to every live entityEvents subscription.
//
// Invariants:
// - Every subscriber receives the events of all writers in one order: fan-outs are serialised,
//   and each places one event in every subscriber's queue before the next fan-out starts.
// - The subscriber list lock is held only to copy, add or remove entries, never while a fan-out
//   waits for a subscriber, so a slow client never blocks Subscribe or the other subscribers'
//   removal.
// - A subscriber's queue holds at most kQueueCapacity undelivered events. When it stays full for
//   longer than the slow-subscriber limit (5 s by default), the fan-out closes that subscription
//   with kTooSlowMessage instead of waiting further, so one writer never waits longer than that
//   for all slow subscribers together.
// - A queue is closed exactly once (by a fan-out, on removal); no event is placed in a closed
//   queue. Events are shared, never copied or changed.
// - Each fan-out hands every subscriber the same EventResponses with the event: the responses
//   made for the event, one per distinct selection, so that subscriptions selecting alike answer
//   the event with one response made once. It lives as long as a queue holds the event.
// - A subscription that ends leaves the list when its queue is let go (Unsubscribe), so ended
//   subscriptions hold neither memory nor fan-out time while no event comes.
//
// Locks, in the order they are taken: EntityStreamSubscription::fanout_mu_ (held for one whole
// fan-out), then EntityStreamSubscription::mu_ (the subscriber list) or a Subscriber's mu_ (its
// queue), never both of the last two at once. A context's lock may be taken with none of them
// held only: the wake-up callbacks registered on contexts take a Subscriber's mu_.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/pkg/api/entity_event.h"
#include "core/pkg/client/stream/stream.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/once_map.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"

namespace server::stream {

using platform::context::Context;
using EventRef = std::shared_ptr<const core::api::EntityEvent>;
// The encoded responses to one event, by the selection that answered it.
using EventResponses = platform::concurrency::OnceMap<std::string, std::string>;

// One event as a subscriber receives it, with the responses shared by all its subscribers.
struct Delivery {
  EventRef event;
  std::shared_ptr<EventResponses> responses;
};

inline constexpr size_t kQueueCapacity = 10;
inline constexpr std::chrono::seconds kSlowSubscriberLimit{5};
inline constexpr std::string_view kTooSlowMessage =
    "subscription closed: its queue of entity events stayed full for too long; subscribe again";

// One subscription's queue. The fan-out pushes; the subscription's task receives.
class Subscriber {
 public:
  explicit Subscriber(Context ctx) : ctx_(std::move(ctx)) {}
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // Waits for the next event. nullopt when the queue was closed because the subscription ended,
  // or when ctx ended. Throws an Error with kTooSlowMessage when the fan-out closed the queue
  // because it stayed full too long (queued events are dropped then).
  std::optional<Delivery> Receive(const Context& ctx) EXCLUDES(mu_);

  enum class PushResult { kQueued, kGone, kWriterDone, kTooSlow };
  // Places event in the queue, waiting while it is full until there is room, the subscription's
  // context ends (kGone), the writer's context ends (kWriterDone) or the queue has been full for
  // longer than limit (kTooSlow).
  PushResult Push(const Context& writer, const Delivery& event, std::chrono::nanoseconds limit)
      EXCLUDES(mu_);
  // Closes the queue; too_slow makes Receive fail instead of ending quietly.
  void Close(bool too_slow) EXCLUDES(mu_);

  // Lets the subscription's task wait without a thread: wake is called after every event placed
  // in the queue and when the queue closes (from the fan-out's thread, with no lock of the queue
  // held). Set once, before the first Receive.
  void Watch(std::function<void()> wake) EXCLUDES(mu_);
  // True when Receive would answer at once for a context that has not ended.
  bool Ready() EXCLUDES(mu_);

 private:
  using Steady = std::chrono::steady_clock;

  // Push without waiting: nullopt when the queue is full.
  std::optional<PushResult> TryPush(const Context& writer, const Delivery& event) EXCLUDES(mu_);
  // Queues event (the queue has room) and wakes a waiting reader; answers the drain callback, to
  // be called once mu_ is released.
  std::function<void()> Enqueue(const Delivery& event) REQUIRES(mu_);

  const Context ctx_;  // the subscription's request context
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar cv_;  // signalled on push, pop, close and context ends
  std::deque<Delivery> items_ GUARDED_BY(mu_);
  std::optional<Steady::time_point> full_since_ GUARDED_BY(mu_);  // set while items_ is full
  bool closed_ GUARDED_BY(mu_) = false;
  bool too_slow_ GUARDED_BY(mu_) = false;
  std::function<void()> wake_ GUARDED_BY(mu_);  // called without mu_
};

class EntityStreamSubscription : public core::client::stream::Stream {
 public:
  explicit EntityStreamSubscription(std::chrono::nanoseconds slow_limit = kSlowSubscriberLimit)
      : slow_limit_(slow_limit) {}

  // Registers a subscription that lives until ctx ends (noticed by the next fan-out).
  std::shared_ptr<Subscriber> Subscribe(const Context& ctx) EXCLUDES(mu_);
  // Takes an ended subscription out of the list at once and closes its queue. Does not wait for
  // a fan-out: one under way may still find it, and finds its queue closed.
  void Unsubscribe(const std::shared_ptr<Subscriber>& s) EXCLUDES(mu_);

  // Fails with ctx's error when ctx has ended (also during the fan-out; subscribers served
  // before keep the event), and with "expected *api.EntityEvent, but received %T" for any other
  // value. Otherwise hands the event to every subscriber.
  void Write(const Context& ctx,
             std::shared_ptr<const core::client::stream::StreamValue> value) override
      EXCLUDES(fanout_mu_, mu_);
  // Write has already delivered: nothing to do.
  void Flush(const Context&) override {}

  // The number of registered subscribers (an ended one stays until it is unsubscribed or a
  // fan-out notices it).
  size_t Size() const EXCLUDES(mu_);

 private:
  void Remove(const std::shared_ptr<Subscriber>& s, bool too_slow) REQUIRES(fanout_mu_)
      EXCLUDES(mu_);
  void Erase(const std::shared_ptr<Subscriber>& s) EXCLUDES(mu_);

  const std::chrono::nanoseconds slow_limit_;
  platform::concurrency::Mutex fanout_mu_ ACQUIRED_BEFORE(mu_);  // held for one whole fan-out
  mutable platform::concurrency::Mutex mu_;
  std::vector<std::shared_ptr<Subscriber>> subscriptions_ GUARDED_BY(mu_);
};

std::shared_ptr<EntityStreamSubscription> NewEntityStreamSubscription();

}  // namespace server::stream

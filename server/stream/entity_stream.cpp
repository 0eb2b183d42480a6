/*
 * Fans entity events out to bounded queues, one per subscriber. Write copies the subscriber list
 * and pushes to each queue in turn; the push result decides whether it goes on, drops that
 * subscriber or throws. Push takes a path without waiting when there is room and otherwise sleeps
 * until a Receive, a close, an ended context or the time limit settles the matter. Readers and
 * writers wait on the same condition variable, so every change wakes all of them and each checks
 * its own condition again.
 */
#include "server/stream/entity_stream.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "platform/errors/errors.h"

namespace server::stream {
namespace {

using platform::concurrency::MutexLock;
using std::chrono::nanoseconds;

// "%T" of the written value: a pointer to its dynamic type.
std::string TypeOf(const core::client::stream::StreamValue* value) {
  if (value == nullptr) return "<nil>";
  // Taken on the object, not the pointer, to get the dynamic type; this needs the null check
  // above.
  const std::type_info& type = typeid(*value);
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = "*" + std::string(status == 0 && name != nullptr ? name : type.name());
  // The demangler allocates the name with malloc, so it is freed here, after out has copied it. On
  // failure name is null, which free accepts.
  std::free(name);
  return out;
}

// Time left until ctx's deadline, or nullopt without one.
std::optional<nanoseconds> Remaining(const Context& ctx) {
  auto deadline = ctx.Deadline();
  if (!deadline) return std::nullopt;
  // A deadline already past gives zero, not a negative wait.
  return std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(
                                      *deadline - platform::context::Clock::now()));
}

}  // namespace

std::optional<Delivery> Subscriber::Receive(const Context& ctx) {
  // Registered before mu_ is taken and released after it is let go: the callbacks take mu_.
  platform::context::Subscription wake = ctx.OnCancel([this] {
    // Taking mu_ keeps the signal from falling between a waiter's check of its context and its
    // sleep, where it would be lost.
    MutexLock lock(mu_);
    cv_.SignalAll();
  });
  MutexLock lock(mu_);
  while (items_.empty() && !closed_ && !ctx.Done()) {
    if (auto left = Remaining(ctx)) {
      cv_.WaitFor(mu_, *left);
    } else {
      cv_.Wait(mu_);
    }
  }
  // Queued events come before any ending, so a queue closed normally still drains, even for an
  // ended ctx.
  if (!items_.empty()) {
    Delivery event = std::move(items_.front());
    items_.pop_front();
    // Each pop restarts the slow limit. With 5 s, a queue full at 0 s that is popped and refilled
    // at 4 s has until 9 s.
    full_since_.reset();
    cv_.SignalAll();
    return event;
  }
  if (too_slow_) throw platform::errors::Error(std::string(kTooSlowMessage));
  return std::nullopt;
}

Subscriber::PushResult Subscriber::Push(const Context& writer, const Delivery& event,
                                        nanoseconds limit) {
  // A queue with room takes the event at once: only a wait needs the contexts to wake it, so a
  // fan-out to many subscribers that keep up registers nothing with either context.
  if (std::optional<PushResult> done = TryPush(writer, event)) return *done;
  auto notify = [this] {
    MutexLock lock(mu_);
    cv_.SignalAll();
  };
  platform::context::Subscription wake_writer = writer.OnCancel(notify);
  platform::context::Subscription wake_subscriber = ctx_.OnCancel(notify);
  MutexLock lock(mu_);
  while (true) {
    // Checked before the writer's context, so an ended subscriber is reported as gone even if the
    // writer has ended too.
    if (closed_ || ctx_.Done()) return PushResult::kGone;
    if (writer.Done()) return PushResult::kWriterDone;
    if (items_.size() < kQueueCapacity) {
      std::function<void()> wake = Enqueue(event);
      // The callback runs without mu_, so it may call Ready or Receive, which take that lock.
      lock.Unlock();
      if (wake) wake();
      return PushResult::kQueued;
    }
    if (!full_since_) full_since_ = Steady::now();
    // Counts from when the queue became full, not from this call: with a 5 s limit, a queue full
    // for 4 s already gets 1 s more.
    nanoseconds left = *full_since_ + limit - Steady::now();
    if (left <= nanoseconds(0)) return PushResult::kTooSlow;
    // The sleep ends at the nearest deadline too, and the loop then checks the contexts again.
    for (const Context* c : {&writer, &ctx_}) {
      if (auto l = Remaining(*c)) left = std::min(left, *l);
    }
    cv_.WaitFor(mu_, left);
  }
}

std::optional<Subscriber::PushResult> Subscriber::TryPush(const Context& writer,
                                                          const Delivery& event) {
  if (ctx_.Done()) return PushResult::kGone;
  if (writer.Done()) return PushResult::kWriterDone;
  MutexLock lock(mu_);
  if (closed_) return PushResult::kGone;
  if (items_.size() >= kQueueCapacity) return std::nullopt;
  std::function<void()> wake = Enqueue(event);
  lock.Unlock();
  if (wake) wake();
  return PushResult::kQueued;
}

std::function<void()> Subscriber::Enqueue(const Delivery& event) {
  items_.push_back(event);
  // The clock starts when the tenth event takes the last place, before any writer has to wait.
  if (items_.size() == kQueueCapacity) full_since_ = Steady::now();
  cv_.SignalAll();
  return wake_;
}

void Subscriber::Close(bool too_slow) {
  std::function<void()> wake;
  {
    MutexLock lock(mu_);
    // The first close decides: an Unsubscribe after a too-slow close leaves Receive throwing.
    if (closed_) return;
    closed_ = true;
    too_slow_ = too_slow;
    // Without this, Receive would hand out the old events before reporting the error.
    if (too_slow) items_.clear();
    cv_.SignalAll();
    wake = wake_;
  }
  if (wake) wake();
}

void Subscriber::Watch(std::function<void()> wake) {
  MutexLock lock(mu_);
  wake_ = std::move(wake);
}

bool Subscriber::Ready() {
  MutexLock lock(mu_);
  return !items_.empty() || closed_;
}

std::shared_ptr<Subscriber> EntityStreamSubscription::Subscribe(const Context& ctx) {
  auto s = std::make_shared<Subscriber>(ctx);
  MutexLock lock(mu_);
  subscriptions_.push_back(s);
  return s;
}

void EntityStreamSubscription::Unsubscribe(const std::shared_ptr<Subscriber>& s) {
  Erase(s);
  s->Close(false);
}

void EntityStreamSubscription::Write(
    const Context& ctx, std::shared_ptr<const core::client::stream::StreamValue> value) {
  ctx.ThrowIfDone();
  auto event = std::dynamic_pointer_cast<const core::api::EntityEvent>(value);
  // The cast gives null both for another type and for a null value, which TypeOf reports as <nil>.
  if (event == nullptr) {
    throw platform::errors::Errorf("expected *api.EntityEvent, but received {}",
                                   TypeOf(value.get()));
  }
  MutexLock fanout(fanout_mu_);
  const Delivery delivery{std::move(event), std::make_shared<EventResponses>()};
  std::vector<std::shared_ptr<Subscriber>> targets;
  {
    MutexLock lock(mu_);
    // The copied pointers keep subscribers alive if they are unsubscribed during the fan-out; one
    // added from now on misses this event.
    targets = subscriptions_;
  }
  for (const auto& s : targets) {
    switch (s->Push(ctx, delivery, slow_limit_)) {
      case Subscriber::PushResult::kQueued:
        break;
      case Subscriber::PushResult::kGone:
        Remove(s, false);
        break;
      case Subscriber::PushResult::kTooSlow:
        Remove(s, true);
        break;
      case Subscriber::PushResult::kWriterDone:
        // Throws the writer's error out of the loop, so this subscriber and those after it do not
        // get the event.
        ctx.ThrowIfDone();
        break;
    }
  }
}

size_t EntityStreamSubscription::Size() const {
  MutexLock lock(mu_);
  return subscriptions_.size();
}

void EntityStreamSubscription::Remove(const std::shared_ptr<Subscriber>& s, bool too_slow) {
  Erase(s);
  s->Close(too_slow);
}

void EntityStreamSubscription::Erase(const std::shared_ptr<Subscriber>& s) {
  MutexLock lock(mu_);
  auto it = std::find(subscriptions_.begin(), subscriptions_.end(), s);
  // Finding nothing is normal, since Unsubscribe and a fan-out may both drop the same subscriber.
  if (it != subscriptions_.end()) {
    // The last subscriber takes the gap; nothing depends on the order.
    *it = std::move(subscriptions_.back());
    subscriptions_.pop_back();
  }
}

std::shared_ptr<EntityStreamSubscription> NewEntityStreamSubscription() {
  return std::make_shared<EntityStreamSubscription>();
}

}  // namespace server::stream

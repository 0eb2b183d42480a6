// Request context: deadline, cancellation and request-scoped values, passed by value down every
// call that may wait. A derived context ends when its parent ends; its deadline is never later
// than its parent's. Contexts are cheap to copy and safe to share between threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/errors/errors.h"

namespace platform::context {

// Deadlines run on the steady clock: a change of the system time moves no time-out.
using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = std::chrono::nanoseconds;

// The wall-clock time of a deadline, for messages. The offset between the two clocks is taken
// once per process, so one deadline always reads the same.
std::chrono::system_clock::time_point ToWallClock(TimePoint t);

// "context canceled" and "context deadline exceeded": compare with errors::Is.
const errors::Error& Canceled();
const errors::Error& DeadlineExceeded();

struct State;

// Keeps a callback registered on a context; unregisters it when destroyed. Once Reset (or the
// destructor) returns, the callback is not running on another thread and never will, so it may
// capture objects that die with the subscription. So never reset or destroy a subscription while
// holding a lock that its callback takes.
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();
  // Unregisters the callback now.
  void Reset();

 private:
  std::shared_ptr<State> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // The root context: no deadline, never cancelled.
  static Context Background();

  std::optional<TimePoint> Deadline() const;
  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended, or nullopt while it is live.
  std::optional<errors::Error> Err() const;
  // Throws Err() when the context has ended.
  void ThrowIfDone() const;
  // Sleeps for d or until the context ends; returns true when the full time elapsed.
  bool SleepFor(Duration d) const;

  // Calls fn (once, on the cancelling thread) when the context is cancelled, including through
  // its parents; deadline expiry does not call it (waiters bound their waits by Deadline()).
  // If the context is already cancelled, fn runs at once.
  Subscription OnCancel(std::function<void()> fn) const;

  // A derived context carrying value under key; Value looks it up through the parents.
  Context WithValue(const void* key, std::shared_ptr<const void> value) const;
  std::shared_ptr<const void> Value(const void* key) const;
  template <typename T>
  std::shared_ptr<const T> ValueAs(const void* key) const {
    return std::static_pointer_cast<const T>(Value(key));
  }

 private:
  friend class CancelFunc;
  friend std::pair<Context, class CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, class CancelFunc> WithDeadline(const Context&, TimePoint);
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Cancels its context; calling it again does nothing. Copyable.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context&);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context&, TimePoint);
  explicit CancelFunc(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);

}  // namespace platform::context

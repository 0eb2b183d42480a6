#include "platform/context/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::context {

struct State {
  std::shared_ptr<State> parent;
  std::optional<TimePoint> deadline;  // effective: min of own and parent's
  const void* key = nullptr;          // value node when set
  std::shared_ptr<const void> value;
  bool cancellable = false;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<errors::Error> err;  // set on cancellation
  uint64_t next_id = 1;
  std::map<uint64_t, std::function<void()>> callbacks;
  // On cancellation the callbacks move here and are run one by one outside the lock; the one
  // running is marked so that unregistering it can wait until it has returned.
  std::map<uint64_t, std::function<void()>> pending;
  uint64_t running_id = 0;
  std::thread::id running_thread;
  Subscription parent_subscription;  // propagates the parent's cancellation

  // The nearest cancellable node at or above this one.
  State* CancelNode() {
    for (State* s = this; s != nullptr; s = s->parent.get()) {
      if (s->cancellable) return s;
    }
    return nullptr;
  }
};

namespace {

// now + d without overflow: a huge time-out means no practical limit, not a date in the past.
TimePoint AddSaturated(TimePoint now, Duration d) {
  auto step = std::chrono::duration_cast<Clock::duration>(d);
  if (step > Clock::duration::zero() && now > TimePoint::max() - step) return TimePoint::max();
  if (step < Clock::duration::zero() && now < TimePoint::min() - step) return TimePoint::min();
  return now + step;
}

void CancelState(State* s, const errors::Error& err) {
  std::unique_lock lock(s->mu);
  if (s->err) return;
  // A context whose deadline has passed has already ended by it; a later cancellation does not
  // change why it ended.
  s->err = s->deadline && Clock::now() >= *s->deadline ? DeadlineExceeded() : err;
  s->pending.swap(s->callbacks);
  lock.unlock();
  s->cv.notify_all();
  for (;;) {
    lock.lock();
    if (s->pending.empty()) break;
    auto node = s->pending.extract(s->pending.begin());
    s->running_id = node.key();
    s->running_thread = std::this_thread::get_id();
    lock.unlock();
    node.mapped()();
    lock.lock();
    s->running_id = 0;
    lock.unlock();
    s->cv.notify_all();
  }
}

std::shared_ptr<State> NewCancellable(const Context& parent, std::optional<TimePoint> deadline,
                                      const std::shared_ptr<State>& parent_state) {
  auto s = std::make_shared<State>();
  s->parent = parent_state;
  s->cancellable = true;
  s->deadline = deadline;
  std::weak_ptr<State> weak = s;
  s->parent_subscription = parent.OnCancel([weak, parent] {
    if (auto locked = weak.lock()) {
      CancelState(locked.get(), parent.Err().value_or(Canceled()));
    }
  });
  return s;
}

}  // namespace

const errors::Error& Canceled() {
  static const errors::Error e("context canceled");
  return e;
}

const errors::Error& DeadlineExceeded() {
  static const errors::Error e("context deadline exceeded");
  return e;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.state_.reset();
  }
  return *this;
}

Subscription::~Subscription() { Reset(); }

void Subscription::Reset() {
  if (state_) {
    std::unique_lock lock(state_->mu);
    if (state_->callbacks.erase(id_) == 0 && state_->pending.erase(id_) == 0 &&
        state_->running_id == id_ && state_->running_thread != std::this_thread::get_id()) {
      // Whatever the callback touches may end once this returns: wait until it has returned.
      state_->cv.wait(lock, [&] { return state_->running_id != id_; });
    }
  }
  state_.reset();
}

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

std::chrono::system_clock::time_point ToWallClock(TimePoint t) {
  static const auto offset = std::chrono::system_clock::now().time_since_epoch() -
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 Clock::now().time_since_epoch());
  using WallDuration = std::chrono::system_clock::duration;
  auto since = std::chrono::duration_cast<WallDuration>(t.time_since_epoch());
  if (since > WallDuration::max() - offset) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::time_point(since + offset);
}

std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }

std::optional<errors::Error> Context::Err() const {
  if (State* c = state_->CancelNode()) {
    std::lock_guard lock(c->mu);
    if (c->err) return c->err;
  }
  if (state_->deadline && Clock::now() >= *state_->deadline) return DeadlineExceeded();
  return std::nullopt;
}

bool Context::Done() const { return Err().has_value(); }

void Context::ThrowIfDone() const {
  if (auto err = Err()) throw *err;
}

bool Context::SleepFor(Duration d) const {
  TimePoint until = AddSaturated(Clock::now(), d);
  bool deadline_first = state_->deadline && *state_->deadline < until;
  TimePoint wake = deadline_first ? *state_->deadline : until;
  State* c = state_->CancelNode();
  if (c == nullptr) {
    std::this_thread::sleep_until(wake);
    return !deadline_first;
  }
  std::unique_lock lock(c->mu);
  c->cv.wait_until(lock, wake, [&] { return c->err.has_value(); });
  if (c->err) return false;
  return !deadline_first;
}

Subscription Context::OnCancel(std::function<void()> fn) const {
  State* c = state_->CancelNode();
  if (c == nullptr) return Subscription();
  std::shared_ptr<State> owner;
  for (auto s = state_; s; s = s->parent) {
    if (s.get() == c) {
      owner = s;
      break;
    }
  }
  std::unique_lock lock(c->mu);
  if (c->err) {
    lock.unlock();
    fn();
    return Subscription();
  }
  uint64_t id = c->next_id++;
  c->callbacks.emplace(id, std::move(fn));
  return Subscription(owner, id);
}

Context Context::WithValue(const void* key, std::shared_ptr<const void> value) const {
  auto s = std::make_shared<State>();
  s->parent = state_;
  s->deadline = state_->deadline;
  s->key = key;
  s->value = std::move(value);
  return Context(s);
}

std::shared_ptr<const void> Context::Value(const void* key) const {
  for (State* s = state_.get(); s != nullptr; s = s->parent.get()) {
    if (s->key == key && key != nullptr) return s->value;
  }
  return nullptr;
}

void CancelFunc::operator()() const {
  if (state_) CancelState(state_.get(), Canceled());
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = NewCancellable(parent, parent.state_->deadline, parent.state_);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline) {
  std::optional<TimePoint> effective = deadline;
  if (parent.state_->deadline && *parent.state_->deadline < deadline) {
    effective = parent.state_->deadline;
  }
  auto s = NewCancellable(parent, effective, parent.state_);
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, AddSaturated(Clock::now(), timeout));
}

}  // namespace platform::context

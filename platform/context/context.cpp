#include "platform/context/context.h"

#include <map>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"

namespace platform::context {

using concurrency::CondVar;
using concurrency::Mutex;
using concurrency::MutexLock;

// One node of a context's chain: what it was made with never changes; what cancellation changes is
// guarded by mu.
struct State {
  std::shared_ptr<State> parent;
  std::optional<TimePoint> deadline;  // effective: min of own and parent's
  const void* key = nullptr;          // value node when set
  std::shared_ptr<const void> value;
  bool cancellable = false;

  Mutex mu;
  CondVar cv;  // signalled when err is set and when a callback has returned
  std::optional<errors::Error> err GUARDED_BY(mu);  // set on cancellation
  uint64_t next_id GUARDED_BY(mu) = 1;
  std::map<uint64_t, std::function<void()>> callbacks GUARDED_BY(mu);
  // On cancellation the callbacks move here and are run one by one outside the lock; the one
  // running is marked so that unregistering it can wait until it has returned.
  std::map<uint64_t, std::function<void()>> pending GUARDED_BY(mu);
  uint64_t running_id GUARDED_BY(mu) = 0;
  std::thread::id running_thread GUARDED_BY(mu);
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

void CancelState(State* s, const errors::Error& err) EXCLUDES(s->mu) {
  MutexLock lock(s->mu);
  if (s->err) return;
  // A context whose deadline has passed has already ended by it; a later cancellation does not
  // change why it ended.
  s->err = s->deadline && Clock::now() >= *s->deadline ? DeadlineExceeded() : err;
  s->pending.swap(s->callbacks);
  lock.Unlock();
  s->cv.SignalAll();
  for (;;) {
    lock.Lock();
    if (s->pending.empty()) break;
    auto node = s->pending.extract(s->pending.begin());
    s->running_id = node.key();
    s->running_thread = std::this_thread::get_id();
    lock.Unlock();
    node.mapped()();
    lock.Lock();
    s->running_id = 0;
    lock.Unlock();
    s->cv.SignalAll();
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
  static const errors::Error kError("context canceled");
  return kError;
}

const errors::Error& DeadlineExceeded() {
  static const errors::Error kError("context deadline exceeded");
  return kError;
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
    State& s = *state_;
    MutexLock lock(s.mu);
    if (s.callbacks.erase(id_) == 0 && s.pending.erase(id_) == 0 && s.running_id == id_ &&
        s.running_thread != std::this_thread::get_id()) {
      // Whatever the callback touches may end once this returns: wait until it has returned.
      while (s.running_id == id_) s.cv.Wait(s.mu);
    }
  }
  state_.reset();
}

Context Context::Background() {
  static const std::shared_ptr<State> kRoot = std::make_shared<State>();
  return Context(kRoot);
}

std::chrono::system_clock::time_point ToWallClock(TimePoint t) {
  static const auto kOffset = std::chrono::system_clock::now().time_since_epoch() -
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  Clock::now().time_since_epoch());
  using WallDuration = std::chrono::system_clock::duration;
  auto since = std::chrono::duration_cast<WallDuration>(t.time_since_epoch());
  if (since > WallDuration::max() - kOffset) return std::chrono::system_clock::time_point::max();
  return std::chrono::system_clock::time_point(since + kOffset);
}

std::optional<TimePoint> Context::Deadline() const { return state_->deadline; }

std::optional<errors::Error> Context::Err() const {
  if (State* c = state_->CancelNode()) {
    MutexLock lock(c->mu);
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
  MutexLock lock(c->mu);
  while (!c->err && c->cv.WaitUntil(c->mu, wake)) {
  }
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
  MutexLock lock(c->mu);
  if (c->err) {
    lock.Unlock();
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

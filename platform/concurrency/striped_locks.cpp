/*
 * Grants sets of stripes, or all of them, from one table guarded by mu_. Lock normalizes its list,
 * waits on freed_ until FreeLocked agrees, and has TakeLocked mark the stripes and build the Held;
 * TryLock neither normalizes nor waits. Resetting or destroying a Held that holds something calls
 * Release, which clears the marks, wakes the waiters and then calls the subscribers.
 */
#include "platform/concurrency/striped_locks.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace platform::concurrency {

// With locks_ null in other, its destructor does nothing, so the stripes are released once.
StripedLocks::Held::Held(Held&& other) noexcept
    : locks_(std::exchange(other.locks_, nullptr)),
      stripes_(std::move(other.stripes_)),
      all_(std::exchange(other.all_, false)) {
  other.stripes_.clear();
}

StripedLocks::Held& StripedLocks::Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    // The right side is evaluated before this runs, so assigning a Lock of stripes that this Held
    // still has would wait forever.
    Reset();
    locks_ = std::exchange(other.locks_, nullptr);
    stripes_ = std::move(other.stripes_);
    other.stripes_.clear();
    all_ = std::exchange(other.all_, false);
  }
  return *this;
}

void StripedLocks::Held::Reset() {
  if (locks_ == nullptr) return;
  locks_->Release(*this);
  locks_ = nullptr;
  stripes_.clear();
  all_ = false;
}

StripedLocks::StripedLocks(size_t count) : count_(count == 0 ? 1 : count), held_(count_, false) {}

size_t StripedLocks::StripeOf(std::string_view key) const {
  return std::hash<std::string_view>{}(key) % count_;
}

bool StripedLocks::FreeLocked(const std::vector<size_t>& stripes) const {
  // A waiting LockAll turns new holders away too, so held_count_ can only fall until its turn
  // comes.
  if (all_held_ || all_waiting_ > 0) return false;
  return std::none_of(stripes.begin(), stripes.end(), [this](size_t stripe) {
    // Clang's thread-safety analysis looks at a lambda on its own, so it has to be told here that
    // mu_ is held.
    mu_.AssertHeld();
    return held_[stripe];
  });
}

void StripedLocks::Normalize(std::vector<size_t>& stripes) const {
  for (size_t& stripe : stripes) stripe %= count_;
  std::sort(stripes.begin(), stripes.end());
  // Distinct entries keep held_count_ exact: with 8 stripes, {1, 3, 3, 11} becomes {1, 3} and
  // counts as 2.
  stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
}

StripedLocks::Held StripedLocks::Lock(std::vector<size_t> stripes) {
  Normalize(stripes);
  MutexLock lock(mu_);
  while (!FreeLocked(stripes)) freed_.Wait(mu_);
  return TakeLocked(std::move(stripes));
}

std::optional<StripedLocks::Held> StripedLocks::TryLock(std::vector<size_t>& stripes) {
  MutexLock lock(mu_);
  if (!FreeLocked(stripes)) return std::nullopt;
  return TakeLocked(std::move(stripes));
}

StripedLocks::Held StripedLocks::TakeLocked(std::vector<size_t> stripes) {
  for (size_t stripe : stripes) held_[stripe] = true;
  held_count_ += stripes.size();
  Held held;
  held.locks_ = this;
  held.stripes_ = std::move(stripes);
  return held;
}

StripedLocks::Held StripedLocks::LockAll() {
  MutexLock lock(mu_);
  ++all_waiting_;
  while (all_held_ || held_count_ > 0) freed_.Wait(mu_);
  --all_waiting_;
  all_held_ = true;
  Held held;
  held.locks_ = this;
  held.all_ = true;
  return held;
}

void StripedLocks::Release(const Held& held) {
  {
    MutexLock lock(mu_);
    if (held.all_) {
      all_held_ = false;
    } else {
      for (size_t stripe : held.stripes_) held_[stripe] = false;
      held_count_ -= held.stripes_.size();
    }
  }
  // Wakes all, since waiters want different stripes and a single signal could reach one that still
  // cannot go on.
  freed_.SignalAll();
  MutexLock lock(subscribers_mu_);
  for (const auto& [id, fn] : subscribers_) fn();
}

uint64_t StripedLocks::Subscribe(std::function<void()> fn) {
  MutexLock lock(subscribers_mu_);
  const uint64_t id = next_subscriber_++;
  subscribers_.emplace(id, std::move(fn));
  return id;
}

void StripedLocks::Unsubscribe(uint64_t id) {
  MutexLock lock(subscribers_mu_);
  subscribers_.erase(id);
}

}  // namespace platform::concurrency

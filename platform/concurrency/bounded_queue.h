// A first-in, first-out queue of at most `capacity` items shared between threads (only
// PushOverCapacity goes beyond it).
//
// Push waits while the queue is full and Pop while it is empty. Close ends writing: later pushes
// are refused and Pop drains what is left, then reports the end. The context-aware forms also
// stop waiting when their context ends and then throw the context's error; an item is either
// queued or not, never half-way.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "platform/concurrency/mutex.h"
#include "platform/context/context.h"

namespace platform::concurrency {

template <typename T>
class BoundedQueue {
 public:
  // capacity 0 is treated as 1.
  explicit BoundedQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Appends item, waiting while the queue is full. False (item dropped) once closed.
  bool Push(T item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!closed_ && items_.size() >= capacity_) not_full_.Wait(mu_);
    if (!AppendLocked(std::move(item))) return false;
    lock.Unlock();
    not_empty_.Signal();
    return true;
  }

  // As Push, but throws ctx's error when ctx ends before there is room.
  bool Push(const context::Context& ctx, T item) EXCLUDES(mu_) {
    context::Subscription wake = WakeOnCancel(ctx);
    const std::optional<context::TimePoint> deadline = ctx.Deadline();
    MutexLock lock(mu_);
    while (!closed_ && items_.size() >= capacity_) WaitOnce(ctx, deadline, not_full_);
    if (!AppendLocked(std::move(item))) return false;
    lock.Unlock();
    not_empty_.Signal();
    return true;
  }

  // Appends item even when the queue is full: for work that must never wait for room (it may
  // hold what the waiters wait for). False (item dropped) once closed.
  bool PushOverCapacity(T item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (!AppendLocked(std::move(item))) return false;
    lock.Unlock();
    not_empty_.Signal();
    return true;
  }

  // Appends item when there is room now; false when full or closed.
  bool TryPush(T item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (items_.size() >= capacity_ || !AppendLocked(std::move(item))) return false;
    lock.Unlock();
    not_empty_.Signal();
    return true;
  }

  // Takes the head, waiting while the queue is empty; nullopt once closed and drained.
  std::optional<T> Pop() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!closed_ && items_.empty()) not_empty_.Wait(mu_);
    std::optional<T> item = TakeLocked();
    lock.Unlock();
    if (item) not_full_.Signal();
    return item;
  }

  // As Pop, but throws ctx's error when ctx ends before an item arrives.
  std::optional<T> Pop(const context::Context& ctx) EXCLUDES(mu_) {
    context::Subscription wake = WakeOnCancel(ctx);
    const std::optional<context::TimePoint> deadline = ctx.Deadline();
    MutexLock lock(mu_);
    while (!closed_ && items_.empty()) WaitOnce(ctx, deadline, not_empty_);
    std::optional<T> item = TakeLocked();
    lock.Unlock();
    if (item) not_full_.Signal();
    return item;
  }

  // Takes the head when there is one now.
  std::optional<T> TryPop() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    std::optional<T> item = TakeLocked();
    lock.Unlock();
    if (item) not_full_.Signal();
    return item;
  }

  // Refuses further pushes and wakes every waiter; queued items stay poppable.
  void Close() EXCLUDES(mu_) {
    {
      MutexLock lock(mu_);
      closed_ = true;
    }
    not_full_.SignalAll();
    not_empty_.SignalAll();
  }

  size_t Size() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }
  bool Closed() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return closed_;
  }

 private:
  // False (item dropped) once closed. The caller wakes a reader after letting mu_ go, so the
  // reader need not wait for it.
  bool AppendLocked(T&& item) REQUIRES(mu_) {
    if (closed_) return false;
    items_.push_back(std::move(item));
    return true;
  }

  std::optional<T> TakeLocked() REQUIRES(mu_) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    return item;
  }

  // Wakes every waiter when ctx is cancelled. Registered before the queue's lock is taken and
  // released after it is let go, so the callback (which takes the lock before notifying, so a
  // wake-up cannot slip between a waiter's test and its wait) never meets a held lock of ours
  // while the context's own lock is held.
  context::Subscription WakeOnCancel(const context::Context& ctx) EXCLUDES(mu_) {
    return ctx.OnCancel([this] {
      MutexLock wake(mu_);
      not_full_.SignalAll();
      not_empty_.SignalAll();
    });
  }

  // One wait on cv for a caller that loops on its condition: throws ctx's error once ctx has
  // ended, and wakes by ctx's deadline at the latest.
  void WaitOnce(const context::Context& ctx, const std::optional<context::TimePoint>& deadline,
                CondVar& cv) REQUIRES(mu_) {
    if (auto err = ctx.Err()) throw *err;
    if (deadline) {
      cv.WaitUntil(mu_, *deadline);
    } else {
      cv.Wait(mu_);
    }
  }

  const size_t capacity_;
  mutable Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::deque<T> items_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace platform::concurrency

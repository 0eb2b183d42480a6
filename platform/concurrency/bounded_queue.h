// A first-in, first-out queue of at most `capacity` items shared between threads (only
// PushOverCapacity goes beyond it).
//
// Push waits while the queue is full and Pop while it is empty. Close ends writing: later pushes
// are refused and Pop drains what is left, then reports the end. The context-aware forms also
// stop waiting when their context ends and then throw the context's error; an item is either
// queued or not, never half-way.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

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
  bool Push(T item) {
    std::unique_lock lock(mu_);
    not_full_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    return PushLocked(lock, std::move(item));
  }

  // As Push, but throws ctx's error when ctx ends before there is room.
  bool Push(const context::Context& ctx, T item) {
    context::Subscription wake = WakeOnCancel(ctx);
    std::unique_lock lock(mu_);
    WaitFor(ctx, lock, not_full_, [&] { return closed_ || items_.size() < capacity_; });
    return PushLocked(lock, std::move(item));
  }

  // Appends item even when the queue is full: for work that must never wait for room (it may
  // hold what the waiters wait for). False (item dropped) once closed.
  bool PushOverCapacity(T item) {
    std::unique_lock lock(mu_);
    return PushLocked(lock, std::move(item));
  }

  // Appends item when there is room now; false when full or closed.
  bool TryPush(T item) {
    std::unique_lock lock(mu_);
    if (closed_ || items_.size() >= capacity_) return false;
    return PushLocked(lock, std::move(item));
  }

  // Takes the head, waiting while the queue is empty; nullopt once closed and drained.
  std::optional<T> Pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    return PopLocked(lock);
  }

  // As Pop, but throws ctx's error when ctx ends before an item arrives.
  std::optional<T> Pop(const context::Context& ctx) {
    context::Subscription wake = WakeOnCancel(ctx);
    std::unique_lock lock(mu_);
    WaitFor(ctx, lock, not_empty_, [&] { return closed_ || !items_.empty(); });
    return PopLocked(lock);
  }

  // Takes the head when there is one now.
  std::optional<T> TryPop() {
    std::unique_lock lock(mu_);
    return PopLocked(lock);
  }

  // Refuses further pushes and wakes every waiter; queued items stay poppable.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  size_t Size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t Capacity() const { return capacity_; }
  bool Closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  bool PushLocked(std::unique_lock<std::mutex>& lock, T&& item) {
    if (closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    not_empty_.notify_one();
    return true;
  }

  std::optional<T> PopLocked(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> item(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }

  // Wakes every waiter when ctx is cancelled. Registered before the queue's lock is taken and
  // released after it is let go, so the callback (which takes the lock before notifying, so a
  // wake-up cannot slip between a waiter's test and its wait) never meets a held lock of ours
  // while the context's own lock is held.
  context::Subscription WakeOnCancel(const context::Context& ctx) {
    return ctx.OnCancel([this] {
      std::lock_guard wake(mu_);
      not_full_.notify_all();
      not_empty_.notify_all();
    });
  }

  // Waits until ready() holds or ctx ends, throwing its error then.
  template <typename Ready>
  static void WaitFor(const context::Context& ctx, std::unique_lock<std::mutex>& lock,
                      std::condition_variable& cv, Ready ready) {
    std::optional<context::TimePoint> deadline = ctx.Deadline();
    while (!ready()) {
      if (auto err = ctx.Err()) throw *err;
      if (deadline) {
        cv.wait_until(lock, *deadline);
      } else {
        cv.wait(lock);
      }
    }
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace platform::concurrency

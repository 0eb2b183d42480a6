// A one-time signal between threads: Notify once, and every Wait, before or after, returns.
// Used where one thread must hold another at a point until something has happened.
#pragma once

#include "platform/concurrency/mutex.h"

namespace platform::concurrency {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Later calls do nothing.
  void Notify() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    notified_ = true;
    notified_cv_.SignalAll();
  }

  void Wait() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (!notified_) notified_cv_.Wait(mu_);
  }

  bool HasBeenNotified() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return notified_;
  }

 private:
  Mutex mu_;
  CondVar notified_cv_;
  bool notified_ GUARDED_BY(mu_) = false;
};

}  // namespace platform::concurrency

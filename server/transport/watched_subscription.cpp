/*
 * Decides under one mutex whether a wake-up queues a drain, prolongs the current one or is
 * ignored.
 */
#include "server/transport/watched_subscription.h"

namespace server::transport {

using platform::concurrency::MutexLock;

bool WatchedSubscription::Schedule() {
  MutexLock lock(mu_);
  if (done_) return false;
  if (scheduled_) {
    again_ = true;
    return false;
  }
  scheduled_ = true;
  return true;
}

void WatchedSubscription::Unschedule() {
  MutexLock lock(mu_);
  scheduled_ = false;
}

void WatchedSubscription::BeginPass() {
  MutexLock lock(mu_);
  // Cleared before the pass looks for events; clearing it afterwards would lose a wake-up that
  // came meanwhile.
  again_ = false;
}

bool WatchedSubscription::EndPass() {
  MutexLock lock(mu_);
  // scheduled_ stays true, so wake-ups before the next BeginPass queue no second drain.
  if (again_) return false;
  scheduled_ = false;
  return true;
}

void WatchedSubscription::MarkDone() {
  MutexLock lock(mu_);
  done_ = true;
}

}  // namespace server::transport

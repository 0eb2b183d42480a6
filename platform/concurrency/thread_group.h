// Threads started one at a time for work of unknown length, all owned and joined here.
//
// Start runs a function on a thread of its own. A thread whose function has returned is joined
// by the next Start or Join; Join waits for every thread started before it and joins it; the
// destructor joins as Join does. Functions must not throw (an escaping exception ends the
// process, as on any std::thread) and must not own the group (a thread cannot join itself).
//
// Invariants: every thread started is in running_ until its function has returned and released
// what it captured, then in finished_ until joined; Join returns only when both are empty of the
// threads started before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace platform::concurrency {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { Join(); }

  // Runs fn on a new thread; joins the threads that have finished meanwhile.
  void Start(std::function<void()> fn) EXCLUDES(mu_);
  // Waits until every thread has finished and joins it. Threads may be started meanwhile (by
  // the running ones): they are waited for as well.
  void Join() EXCLUDES(mu_);
  // Threads whose function has not returned yet (a snapshot).
  size_t Running() const EXCLUDES(mu_);

 private:
  // Moves the finished threads out, to be joined outside mu_.
  std::vector<std::thread> TakeFinished() REQUIRES(mu_);

  mutable Mutex mu_;
  CondVar finished_signal_;               // signalled when a thread leaves running_
  uint64_t next_id_ GUARDED_BY(mu_) = 0;  // the key of the next thread started
  std::map<uint64_t, std::thread> running_ GUARDED_BY(mu_);
  std::vector<std::thread> finished_ GUARDED_BY(mu_);  // returned, not joined yet
};

}  // namespace platform::concurrency

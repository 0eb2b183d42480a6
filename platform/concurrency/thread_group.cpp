#include "platform/concurrency/thread_group.h"

#include <utility>

namespace platform::concurrency {

void ThreadGroup::Start(std::function<void()> fn) {
  std::vector<std::thread> done;
  {
    MutexLock lock(mu_);
    done = TakeFinished();
    const uint64_t id = next_id_++;
    // The thread enters running_ before it can look for itself there: its last step takes mu_,
    // which is held until the entry is made.
    running_.emplace(id, std::thread([this, id, fn = std::move(fn)]() mutable {
                       fn();
                       fn = nullptr;  // what it captured is let go before Join can return
                       MutexLock done_lock(mu_);
                       auto it = running_.find(id);
                       finished_.push_back(std::move(it->second));
                       running_.erase(it);
                       finished_signal_.SignalAll();
                     }));
  }
  for (auto& t : done) t.join();
}

void ThreadGroup::Join() {
  std::vector<std::thread> done;
  {
    MutexLock lock(mu_);
    while (!running_.empty()) finished_signal_.Wait(mu_);
    done = TakeFinished();
  }
  for (auto& t : done) t.join();
}

size_t ThreadGroup::Running() const {
  MutexLock lock(mu_);
  return running_.size();
}

std::vector<std::thread> ThreadGroup::TakeFinished() {
  std::vector<std::thread> done;
  done.swap(finished_);
  return done;
}

}  // namespace platform::concurrency

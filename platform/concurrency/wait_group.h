// A counter of outstanding work with a wait-until-zero operation.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform::concurrency {

// Counts outstanding work: Add before the work starts, Done when it ends, Wait until none is
// left.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(size_t n = 1);
  // Throws an Error when called more often than Add allowed.
  void Done();
  void Wait() const;
  size_t Count() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  size_t count_ = 0;
};

}  // namespace platform::concurrency

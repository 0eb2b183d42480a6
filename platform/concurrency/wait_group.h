// A counter of outstanding work with a wait-until-zero operation.
#pragma once

#include <cstddef>

#include "platform/concurrency/mutex.h"

namespace platform::concurrency {

// Counts outstanding work: Add before the work starts, Done when it ends, Wait until none is
// left.
class WaitGroup {
 public:
  WaitGroup() = default;
  WaitGroup(const WaitGroup&) = delete;
  WaitGroup& operator=(const WaitGroup&) = delete;

  void Add(size_t n = 1) EXCLUDES(mu_);
  // Throws an Error when called more often than Add allowed.
  void Done() EXCLUDES(mu_);
  void Wait() const EXCLUDES(mu_);
  size_t Count() const EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  mutable CondVar zero_;  // signalled when count_ reaches 0
  size_t count_ GUARDED_BY(mu_) = 0;
};

}  // namespace platform::concurrency

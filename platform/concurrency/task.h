// A thread with an owner: Task runs fn on a thread of its own with a context derived from the one
// it is given, and its destructor cancels that context and joins the thread. Work that feeds a
// queue (a listing, a reading loop) thus stops when whoever holds the Task lets it go, and no
// thread outlives the object that started it.
//
// fn must return once its context ends (every wait it makes is bounded by the context).
#pragma once

#include <functional>
#include <thread>

#include "platform/context/context.h"

namespace platform::concurrency {

class Task {
 public:
  Task(const context::Context& ctx, std::function<void(const context::Context&)> fn);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Cancels fn's context and waits until fn has returned.
  ~Task();

 private:
  context::CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace platform::concurrency

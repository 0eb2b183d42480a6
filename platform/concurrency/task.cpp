/*
 * Gives fn a thread and a cancellable context derived from ctx, both ended by the destructor.
 */
#include "platform/concurrency/task.h"

#include <utility>

namespace platform::concurrency {

Task::Task(const context::Context& ctx, std::function<void(const context::Context&)> fn) {
  auto [own, cancel] = context::WithCancel(ctx);
  cancel_ = std::move(cancel);
  thread_ = std::thread([own = std::move(own), fn = std::move(fn)] { fn(own); });
}

Task::~Task() {
  // Cancelled first, since join would otherwise wait for fn to finish by itself.
  cancel_();
  thread_.join();
}

}  // namespace platform::concurrency

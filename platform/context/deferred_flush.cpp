/*
 * Queues flush callbacks under a mutex until Run takes and calls them, and passes the queue's
 * owner down a context chain as a value that DeferredFlushOf finds again.
 */
#include "platform/context/deferred_flush.h"

#include <exception>

namespace platform::context {
namespace {

const char kDeferredFlushKey = 0;

// The context's values are constant; the flush they lead to is not.
struct Holder {
  std::shared_ptr<DeferredFlush> flush;
};

}  // namespace

void DeferredFlush::Add(const void* key, std::function<void()> flush) {
  platform::concurrency::MutexLock lock(mu_);
  for (const auto& added : flushes_) {
    // The callback added first stays; the later one is dropped uncalled.
    if (added.first == key) return;
  }
  flushes_.emplace_back(key, std::move(flush));
}

void DeferredFlush::Run() {
  std::vector<std::pair<const void*, std::function<void()>>> flushes;
  {
    platform::concurrency::MutexLock lock(mu_);
    // Taking the list out lets the flushes run unlocked: one may call Add without a deadlock, and
    // what it adds waits for the next Run.
    flushes.swap(flushes_);
  }
  std::exception_ptr first;
  for (auto& [key, flush] : flushes) {
    try {
      flush();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

Context WithDeferredFlush(const Context& ctx, std::shared_ptr<DeferredFlush> flush) {
  return ctx.WithValue(&kDeferredFlushKey,
                       std::make_shared<const Holder>(Holder{std::move(flush)}));
}

std::shared_ptr<DeferredFlush> DeferredFlushOf(const Context& ctx) {
  std::shared_ptr<const Holder> holder = ctx.ValueAs<Holder>(&kDeferredFlushKey);
  return holder ? holder->flush : nullptr;
}

}  // namespace platform::context

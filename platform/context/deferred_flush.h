// Flushes an answer waits for. Work done for a request that must be on stable storage before the
// request is answered may, when the request's context carries a DeferredFlush, write without
// flushing and register its flush here instead; whoever answers runs the flushes once, after all
// of the request's work and before the answer leaves, so that the writes of one request (a
// mutation of many fields, say) share one flush instead of waiting for one each.
//
// Invariants: a flush added under a key is run at most once per Run, and one added again under
// the same key before that Run is not added twice; Run runs the flushes in the order added and
// forgets them, also when one fails. An answer whose Run failed must report failure: what the
// flushes were to carry may not be on stable storage. Safe for concurrent calls.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"

namespace platform::context {

class DeferredFlush {
 public:
  // Adds flush under key (the flushed thing's address, say) unless one is added under key already.
  void Add(const void* key, std::function<void()> flush) EXCLUDES(mu_);
  // Runs the added flushes in order; every one runs, and the first failure is rethrown after all.
  void Run() EXCLUDES(mu_);

 private:
  platform::concurrency::Mutex mu_;
  std::vector<std::pair<const void*, std::function<void()>>> flushes_ GUARDED_BY(mu_);
};

// A context whose writes defer their flushes to flush.
Context WithDeferredFlush(const Context& ctx, std::shared_ptr<DeferredFlush> flush);
// The DeferredFlush that ctx carries, or null: then writes flush themselves.
std::shared_ptr<DeferredFlush> DeferredFlushOf(const Context& ctx);

}  // namespace platform::context

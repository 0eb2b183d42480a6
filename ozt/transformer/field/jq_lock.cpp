/*
 * Guards one `held_` flag with a mutex that is itself held only while a caller checks its turn,
 * sleeping on `released_` in between, so the queue counts stay readable during a long jq run. When
 * both classes wait, `passed_over_` bars exactly one of them, so they cannot block each other.
 */
#include "ozt/transformer/field/jq_lock.h"

#include <memory>

namespace ozt::transformer::field {
namespace {

// The address is the context key.
constexpr char kBulkWorkKey = 0;

}  // namespace

JqLock& JqLock::Get() {
  // Never deleted, so code running during process exit can still take it.
  static JqLock& lock = *new JqLock;
  return lock;
}

void JqLock::Lock(bool bulk) {
  platform::concurrency::MutexLock lock(mu_);
  if (bulk) {
    ++bulk_waiting_;
    while (held_ || (others_waiting_ > 0 && passed_over_ < kMaxPassedOver)) released_.Wait(mu_);
    --bulk_waiting_;
    passed_over_ = 0;
  } else {
    ++others_waiting_;
    while (held_ || (bulk_waiting_ > 0 && passed_over_ >= kMaxPassedOver)) released_.Wait(mu_);
    --others_waiting_;
    // With bulk waiting, the 16th taking in a row makes this 16, which holds back further non-bulk
    // callers.
    passed_over_ = bulk_waiting_ > 0 ? passed_over_ + 1 : 0;
  }
  held_ = true;
}

void JqLock::Unlock() {
  platform::concurrency::MutexLock lock(mu_);
  held_ = false;
  // Few tasks ever wait here (one submission indexes at a time); each checks its own turn.
  if (others_waiting_ > 0 || bulk_waiting_ > 0) released_.SignalAll();
}

int JqLock::Waiting(bool bulk) const {
  platform::concurrency::MutexLock lock(mu_);
  return bulk ? bulk_waiting_ : others_waiting_;
}

platform::context::Context AsBulkWork(const platform::context::Context& ctx) {
  static const auto* const kMarker = new std::shared_ptr<const void>(std::make_shared<bool>(true));
  return ctx.WithValue(&kBulkWorkKey, *kMarker);
}

bool IsBulkWork(const platform::context::Context& ctx) {
  return ctx.Value(&kBulkWorkKey) != nullptr;
}

}  // namespace ozt::transformer::field

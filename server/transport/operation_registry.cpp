#include "server/transport/operation_registry.h"

#include <algorithm>
#include <utility>

namespace server::transport {

OperationRegistry::AddResult OperationRegistry::Add(const std::string& id,
                                                    platform::context::CancelFunc cancel) {
  platform::concurrency::MutexLock lock(mu_);
  if (ops_.contains(id)) return AddResult::kDuplicate;
  if (ops_.size() >= limit_) return AddResult::kFull;
  ops_[id] = std::move(cancel);
  table_->SetIdle(id_, false);
  return AddResult::kAdded;
}

void OperationRegistry::Stop(const std::string& id) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = ops_.find(id);
  if (it == ops_.end()) return;
  it->second();
  ops_.erase(it);
  if (ops_.empty()) table_->SetIdle(id_, true);
}

bool OperationRegistry::Remove(const std::string& id) {
  platform::concurrency::MutexLock lock(mu_);
  if (ops_.erase(id) == 0) return false;
  if (ops_.empty()) table_->SetIdle(id_, true);
  return true;
}

size_t OperationRegistry::Size() {
  platform::concurrency::MutexLock lock(mu_);
  return ops_.size();
}

bool OperationRegistry::TakeSubscriptionStart() {
  platform::concurrency::MutexLock lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  starts_ = std::min(static_cast<double>(burst_), starts_ + elapsed * per_second_);
  if (starts_ < 1) return false;
  starts_ -= 1;
  return true;
}

bool OperationRegistry::Empty() {
  platform::concurrency::MutexLock lock(mu_);
  return ops_.empty();
}

void OperationRegistry::Keep(std::shared_ptr<WatchedSubscription> w) {
  platform::concurrency::MutexLock lock(mu_);
  watched_.insert(std::move(w));
}

void OperationRegistry::Drop(const std::shared_ptr<WatchedSubscription>& w) {
  platform::concurrency::MutexLock lock(mu_);
  watched_.erase(w);
}

}  // namespace server::transport

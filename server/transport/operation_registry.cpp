#include "server/transport/operation_registry.h"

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

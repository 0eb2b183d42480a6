/*
 * Keeps the operations of one WebSocket in a map guarded by one mutex. Add gives out a ticket of
 * id and generation, with which the run later reports its own end through Remove, while Stop needs
 * the id alone. Whichever erases the entry first answers true and the other finds nothing of that
 * run.
 */
#include "server/transport/operation_registry.h"

#include <algorithm>
#include <utility>

namespace server::transport {

OperationRegistry::Added OperationRegistry::Add(const std::string& id,
                                                platform::context::CancelFunc cancel) {
  platform::concurrency::MutexLock lock(mu_);
  // A repeated id answers kDuplicate even when the registry is full. Neither refusal calls cancel
  // or uses up a generation.
  if (ops_.contains(id)) return {AddResult::kDuplicate, {}};
  if (ops_.size() >= limit_) return {AddResult::kFull, {}};
  const uint64_t generation = next_generation_++;
  ops_[id] = Entry{generation, std::move(cancel)};
  table_->SetIdle(id_, false);
  return {AddResult::kAdded, {id, generation}};
}

bool OperationRegistry::Stop(const std::string& id) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = ops_.find(id);
  if (it == ops_.end()) return false;
  // Must come before the erase, which destroys the function.
  it->second.cancel();
  ops_.erase(it);
  if (ops_.empty()) table_->SetIdle(id_, true);
  return true;
}

bool OperationRegistry::Remove(const OperationTicket& ticket) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = ops_.find(ticket.id);
  // If "a" ran as generation 1, was stopped and now runs as 2, the ticket {a, 1} matches nothing
  // here.
  if (it == ops_.end() || it->second.generation != ticket.generation) return false;
  ops_.erase(it);
  if (ops_.empty()) table_->SetIdle(id_, true);
  return true;
}

bool OperationRegistry::Registered(const OperationTicket& ticket) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = ops_.find(ticket.id);
  return it != ops_.end() && it->second.generation == ticket.generation;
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
  // With 16 a second, half a second adds 8 starts, up to burst_. Fractions stay in starts_, so
  // frequent calls lose nothing.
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

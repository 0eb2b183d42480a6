/*
 * Keeps a map from entity ID to holder, where each method does its whole lookup and change under
 * one lock, so no other caller can slip in between.
 */
#include "core/pkg/client/entitylocks.h"

namespace core::client {

using platform::concurrency::MutexLock;

Locking<bool> EntityLocks::Take(const std::string& id, const std::string& holder) {
  MutexLock lock(mu_);
  // try_emplace leaves an existing holder alone: for a free ID, r1 gets true, r1 again gets false,
  // and r2 gets a conflict naming r1.
  auto [it, inserted] = holders_.try_emplace(id, holder);
  if (inserted) return true;
  if (it->second != holder) return LockConflict{.entity_id = id, .holder = it->second};
  return false;
}

std::string EntityLocks::Exchange(const std::string& id, const std::string& holder) {
  MutexLock lock(mu_);
  auto it = holders_.find(id);
  std::string before;
  if (it != holders_.end()) {
    // The old holder is moved out first, as the entry is then erased or overwritten.
    before = std::move(it->second);
    if (holder.empty()) {
      holders_.erase(it);
    } else {
      it->second = holder;
    }
  } else if (!holder.empty()) {
    holders_.emplace(id, holder);
  }
  return before;
}

std::string EntityLocks::Holder(const std::string& id) const {
  MutexLock lock(mu_);
  auto it = holders_.find(id);
  return it == holders_.end() ? std::string() : it->second;
}

void EntityLocks::Free(const std::string& id) {
  MutexLock lock(mu_);
  holders_.erase(id);
}

void EntityLocks::FreeIfHeldBy(const std::string& id, const std::string& holder) {
  MutexLock lock(mu_);
  auto it = holders_.find(id);
  // The holder check keeps a run that lost the lock through Exchange from freeing its successor's.
  if (it != holders_.end() && it->second == holder) holders_.erase(it);
}

void EntityLocks::Fill(std::vector<model::EntityEntry>& rows) const {
  MutexLock lock(mu_);
  for (model::EntityEntry& row : rows) {
    auto it = holders_.find(row.ID);
    if (it == holders_.end()) {
      row.Lock.clear();
    } else {
      row.Lock = it->second;
    }
  }
}

}  // namespace core::client

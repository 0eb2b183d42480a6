/*
 * Looks up and creates under one lock; a creator that throws leaves no entry, so the next call for
 * that ID tries again.
 */
#include "core/pkg/client/entitycache.h"

namespace core::client {

std::shared_ptr<model::Entity> EntityCache::LoadOrStore(
    const std::string& id, const std::function<std::shared_ptr<model::Entity>()>& creator) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = internal_.find(id);
  if (it != internal_.end()) return it->second;
  std::shared_ptr<model::Entity> entity = creator();
  internal_.emplace(id, entity);
  return entity;
}

}  // namespace core::client

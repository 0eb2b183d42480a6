// One entity object per entity ID for one piece of work, so that every step of it changes the
// same entity. The creator runs under the cache's lock, at most once per ID.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/pkg/model/entity.h"
#include "platform/concurrency/mutex.h"

namespace core::client {

class EntityCache {
 public:
  EntityCache() = default;
  EntityCache(const EntityCache&) = delete;
  EntityCache& operator=(const EntityCache&) = delete;

  // The entity cached under id, or the creator's entity, which is then cached and returned.
  std::shared_ptr<model::Entity> LoadOrStore(
      const std::string& id, const std::function<std::shared_ptr<model::Entity>()>& creator)
      EXCLUDES(mu_);

 private:
  platform::concurrency::Mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<model::Entity>> internal_
      GUARDED_BY(mu_);  // by entity ID
};

}  // namespace core::client

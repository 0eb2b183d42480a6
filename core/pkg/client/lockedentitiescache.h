// Remembers entities that kept other runs waiting, so later work can avoid or serialise them.
//
// Without a decay cache every count is 0 and counting does nothing. Look-ahead starts on; once
// turned off (only while the dispatcher is built, before any worker runs) it stays off.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/internal/pkg/cache/decay/cache.h"

namespace core::client {

class LockedEntitiesCache {
 public:
  LockedEntitiesCache(std::shared_ptr<decay::Cache> cache, int64_t threshold)
      : cache_(std::move(cache)), threshold_(threshold) {}

  bool IsProbablyLocked(const std::string& entity_id) const {
    return Peek(entity_id) >= threshold_;
  }
  bool IsProbablyLockedLookAhead(const std::string& entity_id) const {
    return look_ahead_ && IsProbablyLocked(entity_id);
  }
  void DisableLookAhead() { look_ahead_ = false; }
  void Increment(const std::string& key) {
    if (cache_) cache_->Increment(key);
  }
  int64_t Peek(const std::string& key) const { return cache_ ? cache_->Peek(key) : 0; }

 private:
  std::shared_ptr<decay::Cache> cache_;  // may be absent
  int64_t threshold_;                    // count from which an entity is probably locked
  bool look_ahead_ = true;
};

}  // namespace core::client

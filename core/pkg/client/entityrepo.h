// The entity rows, keyed by entity ID, with the entity locks.
//
// Locking is one atomic step of the repository, so of two runs that race for one entity exactly
// one wins; locking never waits. A conflict is the classified error e.Locked "entity {} is already
// locked ({})" with the property e.EntityID. Implementations are safe for concurrent calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pkg/model/entry.h"
#include "platform/context/context.h"

namespace core::client {

using platform::context::Context;

class EntityRepo {
 public:
  virtual ~EntityRepo() = default;
  // Stores the row under its ID, replacing any row with that ID, its lock included.
  virtual void Create(const Context& ctx, const model::EntityEntry& entry) = 0;
  // Removes the row; a missing row is no error.
  virtual void Delete(const Context& ctx, const std::string& id) = 0;
  // The row must exist ("entity {} does not exist"); a free row takes the lock, the own lock is
  // accepted, another holder fails with the locked error.
  virtual void EnsureIsLocked(const Context& ctx, const std::string& id,
                              const std::string& lock) = 0;
  // The rows of the IDs that exist, in the order asked; unknown IDs are skipped.
  virtual std::vector<model::EntityEntry> FindAllBy(const Context& ctx,
                                                    const std::vector<std::string>& ids) = 0;
  // Looks the row up and locks it in one step: a missing row is created with ID and lock only.
  virtual model::EntityEntry FindLocked(const Context& ctx, const std::string& id,
                                        const std::string& lock) = 0;
  // Clears the lock, whoever holds it; a missing row is created with its ID only.
  virtual void ReleaseLock(const Context& ctx, const std::string& id) = 0;
  // Sets S3Key, RecordCount and Updated, keeping ID, Created and Lock; creates a missing row.
  virtual void Update(const Context& ctx, const std::string& id, const std::string& location,
                      int64_t record_count, const std::string& updated) = 0;
};

}  // namespace core::client

// The persistent entity repository: one JSON entry per entity under "entity/" + ID. The entity
// locks are not stored: they are held in memory beside the store (Store::entity_locks), since no
// lock outlives the process (a lock in a row written by an older program is cleared when the
// store opens, and a stored lock is never read). Taking or releasing the lock of an existing
// entity therefore writes nothing; the rows answered carry the lock held now.
//
// Rows are written under the store's update lock (RunLocked, kv.h), each in one step with the
// read it builds on. Of several runs that race for one entity exactly one takes its lock (the
// lock table decides, entitylocks.h), and the others meet the locked-entity error; a lock given
// (Create with a lock) is taken before the row is written, a lock taken away (Create without one,
// Delete, ReleaseLock) freed after, so no run takes an entity in between. Nothing here waits for
// an entity lock (only for the short update lock). The context is not consulted. Entries read or
// written are remembered (entitymemo.h), so that the next read of an unchanged entry does not
// decode it again. The repository offers joint writes (jointwrite.h) with the record, index and
// reverse-index repositories of its own store.
#pragma once

#include <memory>
#include <optional>

#include "core/pkg/client/entityrepo.h"
#include "core/pkg/client/jointwrite.h"
#include "server/internal/embedded/entitymemo.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class EntityRepo : public core::client::EntityRepo, public core::client::JointWrites {
 public:
  explicit EntityRepo(std::shared_ptr<Store> store) : store_(std::move(store)) {}

  void Create(const Context& ctx, const core::model::EntityEntry& entry) override;
  void Delete(const Context& ctx, const std::string& id) override;
  [[nodiscard]] std::optional<core::client::LockConflict> EnsureIsLocked(
      const Context& ctx, const std::string& id, const std::string& lock) override;
  std::vector<core::model::EntityEntry> FindAllBy(const Context& ctx,
                                                  const std::vector<std::string>& ids) override;
  core::client::Locking<core::model::EntityEntry> FindLocked(const Context& ctx,
                                                             const std::string& id,
                                                             const std::string& lock) override;
  void ReleaseLock(const Context& ctx, const std::string& id) override;
  void Update(const Context& ctx, const std::string& id, const std::string& location,
              int64_t record_count, const std::string& updated) override;

  std::unique_ptr<core::client::JointWrite> NewJointWrite(
      core::client::RecordRepo& records, core::client::IndexRepo& index,
      core::client::ReverseIndexRepo& reverse) override;

 private:
  std::shared_ptr<Store> store_;
  core::client::EntityLocks& locks_ = store_->entity_locks();  // lives as long as store_
  std::shared_ptr<EntityMemo> memo_ = std::make_shared<EntityMemo>();
};

std::shared_ptr<EntityRepo> NewEntityRepo(std::shared_ptr<Store> store);

// Clears the lock of every stored entity entry (as older programs wrote them) in one write and
// answers how many were held. Entries that do not decode are left as they are. Meant for a store
// that no run uses yet.
int64_t ClearEntityLocks(Store& store);

}  // namespace server::internal::embedded

// The persistent entity repository: one JSON entry per entity under "entity/" + ID, the entity
// lock a field of the entry, so that locks survive a restart (and are cleared when the store
// opens, see store.h).
//
// Every write of an entity entry runs under the store's update lock (RunLocked, kv.h): the lock
// operations and Update read and write the entry in one step there, so of several runs that race
// for one free entity exactly one takes it and the others meet the locked-entity error. Nothing
// here waits for an entity lock (only for the short update lock). The context is not consulted.
// Entries read or written are remembered (entitymemo.h), so that the next read of an unchanged
// entry does not decode it again. The repository offers joint writes (jointwrite.h) with the
// record, index and reverse-index repositories of its own store.
#pragma once

#include <memory>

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
  void EnsureIsLocked(const Context& ctx, const std::string& id, const std::string& lock) override;
  std::vector<core::model::EntityEntry> FindAllBy(const Context& ctx,
                                                  const std::vector<std::string>& ids) override;
  core::model::EntityEntry FindLocked(const Context& ctx, const std::string& id,
                                      const std::string& lock) override;
  void ReleaseLock(const Context& ctx, const std::string& id) override;
  void Update(const Context& ctx, const std::string& id, const std::string& location,
              int64_t record_count, const std::string& updated) override;

  std::unique_ptr<core::client::JointWrite> NewJointWrite(
      core::client::RecordRepo& records, core::client::IndexRepo& index,
      core::client::ReverseIndexRepo& reverse) override;

 private:
  std::shared_ptr<Store> store_;
  std::shared_ptr<EntityMemo> memo_ = std::make_shared<EntityMemo>();
};

std::shared_ptr<EntityRepo> NewEntityRepo(std::shared_ptr<Store> store);

// Clears the lock of every stored entity entry in one write and answers how many were
// held. Entries that do not decode are left as they are. Meant for a store that no run uses yet.
int64_t ClearEntityLocks(Store& store);

}  // namespace server::internal::embedded

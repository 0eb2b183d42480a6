// The persistent store's joint write (core/pkg/client/jointwrite.h): the entity rows, record rows,
// index pairs and reverse-index entries handed over, applied in one locked update (RunLocked,
// kv.h), so one write of the database, flushed as the store says.
//
// Index keys are built and checked when handed over; rows are read, changed and encoded when the
// joint write is applied, under the store's update lock, as the repositories' own calls do. A row
// written several times is written once, as the last of its writes leaves it. Entity rows go
// through the entity repository's memo (entitymemo.h); entity locks are changed in the store's
// lock table (Store::entity_locks) as the entity repository changes them, so a lock release
// writes no row unless the row is missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/pkg/client/jointwrite.h"
#include "server/internal/embedded/entitymemo.h"
#include "server/internal/embedded/indexwrites.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class JointWrite : public core::client::JointWrite {
 public:
  JointWrite(std::shared_ptr<Store> store, std::shared_ptr<EntityMemo> memo)
      : store_(std::move(store)), memo_(std::move(memo)) {}

  void CreateEntity(const core::model::EntityEntry& entry) override;
  void UpdateEntity(const std::string& id, const std::string& location, int64_t record_count,
                    const std::string& updated) override;
  void ReleaseLock(const std::string& id) override;
  void CreateRecord(const core::model::RecordEntry& entry) override;
  void UpdateRecordLocation(const std::string& id, const std::string& location,
                            const std::string& updated) override;
  void CreateIndex(const std::map<std::string, std::vector<std::string>>& values_by_key,
                   const std::map<std::string, std::vector<std::string_view>>& keys_by_id) override;
  // Builds the pairs from the views, without making the values strings first.
  void CreateIndexEntries(
      std::span<const core::client::IndexEntryView> values_by_key,
      const std::map<std::string, std::vector<std::string_view>>& keys_by_id) override;
  bool empty() const override { return rows_.empty() && index_.empty(); }
  void Apply(const Context& ctx) override;

 private:
  // One row write as handed over.
  struct RowWrite {
    enum class Kind { kCreateEntity, kUpdateEntity, kReleaseLock, kCreateRecord, kUpdateRecord };
    Kind kind;
    core::model::EntityEntry entity;  // kCreateEntity; kUpdateEntity: ID, S3Key, count, Updated
    core::model::RecordEntry record;  // kCreateRecord; kUpdateRecord: ID, Location, Updated
  };

  std::shared_ptr<Store> store_;
  std::shared_ptr<EntityMemo> memo_;
  std::vector<RowWrite> rows_;
  IndexWrites index_;
};

}  // namespace server::internal::embedded

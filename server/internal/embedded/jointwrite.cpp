#include "server/internal/embedded/jointwrite.h"

#include <optional>
#include <utility>

#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/rows.h"

namespace server::internal::embedded {

using core::model::EntityEntry;
using core::model::RecordEntry;

void JointWrite::CreateEntity(const EntityEntry& entry) {
  rows_.push_back({.kind = RowWrite::Kind::kCreateEntity, .entity = entry, .record = {}});
}

void JointWrite::UpdateEntity(const std::string& id, const std::string& location,
                              int64_t record_count, const std::string& updated) {
  EntityEntry change;
  change.ID = id;
  change.S3Key = location;
  change.RecordCount = record_count;
  change.Updated = updated;
  rows_.push_back(
      {.kind = RowWrite::Kind::kUpdateEntity, .entity = std::move(change), .record = {}});
}

void JointWrite::ReleaseLock(const std::string& id) {
  rows_.push_back({.kind = RowWrite::Kind::kReleaseLock, .entity = FreshEntity(id), .record = {}});
}

void JointWrite::CreateRecord(const RecordEntry& entry) {
  rows_.push_back({.kind = RowWrite::Kind::kCreateRecord, .entity = {}, .record = entry});
}

void JointWrite::UpdateRecordLocation(const std::string& id, const std::string& location,
                                      const std::string& updated) {
  RecordEntry change;
  change.ID = id;
  change.Location = location;
  change.Updated = updated;
  rows_.push_back(
      {.kind = RowWrite::Kind::kUpdateRecord, .entity = {}, .record = std::move(change)});
}

void JointWrite::CreateIndex(const std::map<std::string, std::vector<std::string>>& values_by_key,
                             const std::map<std::string, std::vector<std::string>>& keys_by_id) {
  IndexWrites added;
  added.AddPairs(values_by_key);
  added.AddReverse(keys_by_id);
  index_.Append(std::move(added));
}

void JointWrite::Apply(const Context&) {
  // Dropped whatever the outcome: a failed write leaves nothing of them to apply again.
  std::vector<RowWrite> rows = std::exchange(rows_, {});
  IndexWrites index = std::exchange(index_, {});
  if (rows.empty() && index.empty()) return;
  auto update = [&](Txn& txn) {
    // Every row as the writes so far leave it, read at most once; the reads do not see this
    // update's own writes, so each row is written once, at the end.
    std::map<std::string, EntityEntry> entities;
    std::map<std::string, RecordEntry> records;
    auto entity = [&](const std::string& id) -> EntityEntry& {
      auto it = entities.find(id);
      if (it != entities.end()) return it->second;
      return entities.emplace(id, ReadEntity(txn, *memo_, id).value_or(FreshEntity(id)))
          .first->second;
    };
    auto record = [&](const std::string& id) -> RecordEntry& {
      auto it = records.find(id);
      if (it != records.end()) return it->second;
      RecordEntry fresh;
      fresh.ID = id;
      return records.emplace(id, ReadRecord(txn, id).value_or(std::move(fresh))).first->second;
    };
    for (RowWrite& write : rows) {
      switch (write.kind) {
        case RowWrite::Kind::kCreateEntity:
          entities.insert_or_assign(write.entity.ID, std::move(write.entity));
          break;
        case RowWrite::Kind::kUpdateEntity: {
          EntityEntry& row = entity(write.entity.ID);
          row.S3Key = std::move(write.entity.S3Key);
          row.RecordCount = write.entity.RecordCount;
          row.Updated = std::move(write.entity.Updated);
          break;
        }
        case RowWrite::Kind::kReleaseLock:
          entity(write.entity.ID).Lock.clear();
          break;
        case RowWrite::Kind::kCreateRecord:
          records.insert_or_assign(write.record.ID, std::move(write.record));
          break;
        case RowWrite::Kind::kUpdateRecord: {
          RecordEntry& row = record(write.record.ID);
          row.Location = std::move(write.record.Location);
          row.Updated = std::move(write.record.Updated);
          break;
        }
      }
    }
    for (const auto& [id, row] : entities) WriteEntity(txn, *memo_, row);
    for (const auto& [id, row] : records) txn.Put(RecordKey(id), EncodeRecord(row));
    index.WriteTo(txn);
  };
  // Room for the whole write at once: the index pairs, and about what a row takes.
  constexpr size_t kRowSize = 512;
  RunLocked(*store_, update, index.EncodedSize() + rows.size() * kRowSize);
}

}  // namespace server::internal::embedded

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

void JointWrite::CreateIndex(
    const std::map<std::string, std::vector<std::string>>& values_by_key,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
  IndexWrites added;
  added.AddPairs(values_by_key);
  added.AddReverse(keys_by_id);
  index_.Append(std::move(added));
}

void JointWrite::CreateIndexEntries(
    std::span<const core::client::IndexEntryView> values_by_key,
    const std::map<std::string, std::vector<std::string_view>>& keys_by_id) {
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

  // The holder each entity's lock ends with, for the entities whose lock the writes change. As for
  // the repository's own calls, a lock given is taken before the write and a lock taken away is
  // freed after it; a failed write gives the given locks back.
  std::map<std::string, std::string> lock_after;
  for (const RowWrite& write : rows) {
    if (write.kind == RowWrite::Kind::kCreateEntity) {
      lock_after[write.entity.ID] = write.entity.Lock;
    } else if (write.kind == RowWrite::Kind::kReleaseLock) {
      lock_after[write.entity.ID].clear();
    }
  }
  core::client::EntityLocks& locks = store_->entity_locks();
  std::vector<std::pair<std::string, std::string>> given;  // ID, holder before
  // ID, holder before: a lock taken away is that holder's, so a run that takes the entity once the
  // rows are written keeps its lock.
  std::vector<std::pair<std::string, std::string>> taken_away;
  for (const auto& [id, holder] : lock_after) {
    if (!holder.empty()) {
      given.emplace_back(id, locks.Exchange(id, holder));
    } else if (std::string before = locks.Holder(id); !before.empty()) {
      taken_away.emplace_back(id, std::move(before));
    }
  }

  auto update = [&](Txn& txn) {
    // Every row as the writes so far leave it, read at most once; the reads do not see this
    // update's own writes, so each row is written once, at the end, when a write changed it.
    struct EntityRow {
      EntityEntry row;
      bool changed = false;
    };
    std::map<std::string, EntityRow> entities;
    std::map<std::string, RecordEntry> records;
    auto entity = [&](const std::string& id) -> EntityRow& {
      auto it = entities.find(id);
      if (it != entities.end()) return it->second;
      std::optional<EntityEntry> stored = ReadEntity(txn, *memo_, id);
      // A missing row is made, as by the repository's calls.
      const bool missing = !stored;
      return entities
          .emplace(
              id, EntityRow{.row = std::move(stored).value_or(FreshEntity(id)), .changed = missing})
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
        case RowWrite::Kind::kCreateEntity: {
          std::string id = write.entity.ID;
          entities.insert_or_assign(std::move(id),
                                    EntityRow{.row = std::move(write.entity), .changed = true});
          break;
        }
        case RowWrite::Kind::kUpdateEntity: {
          EntityRow& e = entity(write.entity.ID);
          e.row.S3Key = std::move(write.entity.S3Key);
          e.row.RecordCount = write.entity.RecordCount;
          e.row.Updated = std::move(write.entity.Updated);
          e.changed = true;
          break;
        }
        case RowWrite::Kind::kReleaseLock:
          // The lock is not in the row: only a missing row is written.
          entity(write.entity.ID);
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
    for (const auto& [id, e] : entities) {
      if (e.changed) WriteEntity(txn, *memo_, e.row);
    }
    for (const auto& [id, row] : records) txn.Put(RecordKey(id), EncodeRecord(row));
    index.WriteTo(txn);
  };
  // Room for the whole write at once: the index pairs, and about what a row takes.
  constexpr size_t kRowSize = 512;
  try {
    RunLocked(*store_, update, index.EncodedSize() + rows.size() * kRowSize);
  } catch (...) {
    for (const auto& [id, before] : given) locks.Exchange(id, before);
    throw;
  }
  for (const auto& [id, holder] : taken_away) locks.FreeIfHeldBy(id, holder);
}

}  // namespace server::internal::embedded

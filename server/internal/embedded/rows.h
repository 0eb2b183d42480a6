// The stored form of entity and record rows (JSON, core/pkg/model/entry.h) and their reads and
// writes inside one update of the store (kv.h), shared by the repositories and joint writes.
#pragma once

#include <optional>
#include <string>

#include "core/pkg/model/entry.h"
#include "server/internal/embedded/entitymemo.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {

// Decoding failures are store damage (core/pkg/client/storedamage.h): "the store is damaged: the
// row of entity %s does not decode: ..." (of record %s likewise); encoding failures:
// "marshal entity %s: ..." / "marshal record %s: ...".
core::model::EntityEntry DecodeEntity(const std::string& id, const std::string& value);
std::string EncodeEntity(const core::model::EntityEntry& entry);
core::model::RecordEntry DecodeRecord(const std::string& id, const std::string& value);
std::string EncodeRecord(const core::model::RecordEntry& entry);

// A row with its ID only: what an update of a missing row starts from.
core::model::EntityEntry FreshEntity(const std::string& id);

// The stored row of id, through memo (entitymemo.h); nullopt when there is none. Its Lock is what
// the row says, which is nothing for rows written by WriteEntity.
std::optional<core::model::EntityEntry> ReadEntity(Txn& txn, EntityMemo& memo,
                                                   const std::string& id);
// True when id has a stored row (not decoded).
bool HasEntity(Txn& txn, const std::string& id);
// Writes entry as its row, without its lock (entity locks are held in memory, Store::entity_locks),
// and remembers the row as written in memo.
void WriteEntity(Txn& txn, EntityMemo& memo, const core::model::EntityEntry& entry);
// The stored row of id; nullopt when there is none.
std::optional<core::model::RecordEntry> ReadRecord(Txn& txn, const std::string& id);

}  // namespace server::internal::embedded

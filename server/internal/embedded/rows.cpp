/*
 * Translates entity and record rows between their JSON text and the model's entries, inside a
 * transaction the caller supplies. Reads fetch the row by key and decode it; entity reads first
 * offer the id and fetched text to the caller's memo, which entity writes also feed. Text that
 * fails to decode is reported as store damage, whereas a failed encode wraps the original error.
 */
#include "server/internal/embedded/rows.h"

#include "core/pkg/client/storedamage.h"
#include "platform/json/json.h"
#include "server/internal/embedded/keys.h"

namespace server::internal::embedded {

using core::model::EntityEntry;
using core::model::RecordEntry;
using platform::errors::Error;

EntityEntry DecodeEntity(const std::string& id, const std::string& value) {
  try {
    return core::model::UnmarshalEntityEntry(platform::json::Parse(value));
  } catch (const Error& err) {
    throw platform::errors::Wrapf(core::client::StoreDamaged(),
                                  "the store is damaged: the row of entity {} does not decode: {}",
                                  id, err.Text());
  }
}

std::string EncodeEntity(const EntityEntry& entry) {
  try {
    return core::model::MarshalEntityEntry(entry);
  } catch (const Error& err) {
    throw platform::errors::Wrapf(err, "marshal entity {}: {}", entry.ID, err.Text());
  }
}

RecordEntry DecodeRecord(const std::string& id, const std::string& value) {
  try {
    return core::model::UnmarshalRecordEntry(platform::json::Parse(value));
  } catch (const Error& err) {
    throw platform::errors::Wrapf(core::client::StoreDamaged(),
                                  "the store is damaged: the row of record {} does not decode: {}",
                                  id, err.Text());
  }
}

std::string EncodeRecord(const RecordEntry& entry) {
  try {
    return core::model::MarshalRecordEntry(entry);
  } catch (const Error& err) {
    throw platform::errors::Wrapf(err, "marshal record {}: {}", entry.ID, err.Text());
  }
}

EntityEntry FreshEntity(const std::string& id) {
  EntityEntry entry;
  entry.ID = id;
  return entry;
}

std::optional<EntityEntry> ReadEntity(Txn& txn, EntityMemo& memo, const std::string& id) {
  auto value = txn.Get(EntityKey(id));
  if (!value) return std::nullopt;
  // The row is fetched even when the memo knows the entity, since the lookup takes the current
  // text as well as the id.
  if (auto known = memo.Find(id, *value)) return known;
  EntityEntry entry = DecodeEntity(id, *value);
  memo.Decoded(id, std::move(*value), entry);
  return entry;
}

// Tests presence without decoding, so a row that ReadEntity would reject as damaged still counts.
bool HasEntity(Txn& txn, const std::string& id) { return txn.Get(EntityKey(id)).has_value(); }

void WriteEntity(Txn& txn, EntityMemo& memo, const EntityEntry& entry) {
  // The lock is never stored: a locked entry is copied, cleared and passed through once more,
  // leaving the caller's entry as it was.
  if (!entry.Lock.empty()) {
    EntityEntry unlocked = entry;
    unlocked.Lock.clear();
    WriteEntity(txn, memo, unlocked);
    return;
  }
  // Encoding comes first, so a failure throws before the transaction or memo changes.
  std::string text = EncodeEntity(entry);
  txn.Put(EntityKey(entry.ID), text);
  memo.Encoded(entry.ID, std::move(text), entry);
}

std::optional<RecordEntry> ReadRecord(Txn& txn, const std::string& id) {
  auto value = txn.Get(RecordKey(id));
  if (!value) return std::nullopt;
  return DecodeRecord(id, *value);
}

}  // namespace server::internal::embedded

/*
 * Keeps entity rows in the store and their locks in a table in memory, so each method has to order
 * its steps on the two. Row changes go through RunLocked, plain reads through ReadSnapshot, and
 * one memo serves this repository and its joint writes. Where a row write ends a lock, the holder
 * is noted before the write and freed by name after it. ClearEntityLocks works on the stored rows
 * alone and touches neither memo nor lock table.
 */
#include "server/internal/embedded/entityrepo.h"

#include <optional>

#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/jointwrite.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/rows.h"

namespace server::internal::embedded {

using core::model::EntityEntry;
using platform::errors::Error;

void EntityRepo::Create(const Context&, const EntityEntry& entry) {
  // Key and value are built before the lock table is touched, so a failure here leaves nothing to
  // undo.
  std::string key = EntityKey(entry.ID);
  EntityEntry row = entry;
  row.Lock.clear();
  std::string value = EncodeEntity(row);
  // A lock given is taken before the row is written and a lock taken away is freed after, so that
  // no other run takes the entity in between; a failed write gives the lock back.
  // A lock taken away is that of the holder before the write: a run that takes the entity once
  // the row is written keeps its lock.
  const bool locks = !entry.Lock.empty();
  std::string before = locks ? locks_.Exchange(entry.ID, entry.Lock) : locks_.Holder(entry.ID);
  try {
    RunLocked(*store_, [&](Txn& txn) { txn.Put(key, value); });
  } catch (...) {
    // With A the holder before and B given, a failed write makes A the holder again.
    if (locks) locks_.Exchange(entry.ID, before);
    throw;
  }
  if (!locks && !before.empty()) locks_.FreeIfHeldBy(entry.ID, before);
  // The memo learns the row only after the write went through, and without a lock, just as it was
  // encoded.
  memo_->Encoded(entry.ID, std::move(value), row);
}

void EntityRepo::Delete(const Context&, const std::string& id) {
  std::string key = EntityKey(id);
  const std::string holder = locks_.Holder(id);
  RunLocked(*store_, [&](Txn& txn) { txn.Delete(key); });
  memo_->Forget(id);
  if (!holder.empty()) locks_.FreeIfHeldBy(id, holder);
}

std::optional<core::client::LockConflict> EntityRepo::EnsureIsLocked(const Context&,
                                                                     const std::string& id,
                                                                     const std::string& lock) {
  bool exists = false;
  ReadSnapshot(*store_, [&](Txn& txn) { exists = HasEntity(txn, id); });
  // Thrown before the lock is tried, so asking for an unknown ID leaves no lock behind.
  if (!exists) throw platform::errors::Errorf("entity {} does not exist", id);
  core::client::Locking<bool> taken = locks_.Take(id, lock);
  if (const core::client::LockConflict* conflict = taken.conflict()) return *conflict;
  return std::nullopt;
}

std::vector<EntityEntry> EntityRepo::FindAllBy(const Context&,
                                               const std::vector<std::string>& ids) {
  std::vector<EntityEntry> out;
  out.reserve(ids.size());
  ReadSnapshot(*store_, [&](Txn& txn) {
    for (const auto& id : ids) {
      // An ID without a row is skipped: asked for a, b, c with b missing, the answer is a, c.
      // Callers must match by ID, not by position.
      if (auto entry = ReadEntity(txn, *memo_, id)) out.push_back(std::move(*entry));
    }
  });
  // Runs after the snapshot has ended, so a row may come with a lock taken since it was read.
  locks_.Fill(out);
  return out;
}

core::client::Locking<EntityEntry> EntityRepo::FindLocked(const Context&, const std::string& id,
                                                          const std::string& lock) {
  core::client::Locking<bool> take = locks_.Take(id, lock);
  if (const core::client::LockConflict* conflict = take.conflict()) return *conflict;
  // Decides the cleanup below: the lock is freed on failure only if Take answered true.
  const bool taken = *take;
  std::optional<EntityEntry> entry;
  try {
    // An existing row is answered from this read alone; the update lock is needed only to add a
    // missing one.
    ReadSnapshot(*store_, [&](Txn& txn) { entry = ReadEntity(txn, *memo_, id); });
    if (!entry) {
      RunLocked(*store_, [&](Txn& txn) {
        // Another run may have written the row since the snapshot, and a fresh entity put over it
        // would lose its content.
        entry = ReadEntity(txn, *memo_, id);
        if (entry) return;
        entry = FreshEntity(id);
        WriteEntity(txn, *memo_, *entry);
      });
    }
  } catch (...) {
    if (taken) locks_.FreeIfHeldBy(id, lock);
    throw;
  }
  entry->Lock = lock;
  return std::move(*entry);
}

void EntityRepo::ReleaseLock(const Context&, const std::string& id) {
  bool exists = false;
  ReadSnapshot(*store_, [&](Txn& txn) { exists = HasEntity(txn, id); });
  if (exists) {
    // Frees the lock whoever holds it, as the caller names no holder.
    locks_.Free(id);
    return;
  }
  // As Create: the lock freed is that of the holder before the row is written.
  const std::string holder = locks_.Holder(id);
  RunLocked(*store_, [&](Txn& txn) {
    // Checked again under the update lock, so that a row written since the snapshot is kept.
    // Either way the entity has a row afterwards.
    if (!HasEntity(txn, id)) WriteEntity(txn, *memo_, FreshEntity(id));
  });
  if (!holder.empty()) locks_.FreeIfHeldBy(id, holder);
}

void EntityRepo::Update(const Context&, const std::string& id, const std::string& location,
                        int64_t record_count, const std::string& updated) {
  RunLocked(*store_, [&](Txn& txn) {
    // Read and write share one locked step, so the members not set here keep their current values.
    // A missing row starts from a fresh entity, and the entity's lock is neither checked nor
    // changed.
    EntityEntry entry = ReadEntity(txn, *memo_, id).value_or(FreshEntity(id));
    entry.S3Key = location;
    entry.RecordCount = record_count;
    entry.Updated = updated;
    WriteEntity(txn, *memo_, entry);
  });
}

std::unique_ptr<core::client::JointWrite> EntityRepo::NewJointWrite(
    core::client::RecordRepo& records, core::client::IndexRepo& index,
    core::client::ReverseIndexRepo& reverse) {
  const auto* own_records = dynamic_cast<const RecordRepo*>(&records);
  const auto* own_index = dynamic_cast<const IndexRepo*>(&index);
  const auto* own_reverse = dynamic_cast<const ReverseIndexRepo*>(&reverse);
  const Store* mine = store_.get();
  // A joint write needs all three repositories on this very store, compared by address. Each cast
  // is tested for null before its store is asked; any mismatch answers null instead of throwing.
  if (own_records == nullptr || own_records->store() != mine || own_index == nullptr ||
      own_index->store() != mine || own_reverse == nullptr || own_reverse->store() != mine) {
    return nullptr;
  }
  return std::make_unique<JointWrite>(store_, memo_);
}

std::shared_ptr<EntityRepo> NewEntityRepo(std::shared_ptr<Store> store) {
  return std::make_shared<EntityRepo>(std::move(store));
}

int64_t ClearEntityLocks(Store& store) {
  std::vector<std::pair<std::string, EntityEntry>> held;
  ReadSnapshot(store, [&](Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey(kEntityPrefix, [&](std::string_view key) { keys.emplace_back(key); });
    for (auto& key : keys) {
      auto value = txn.Get(key);
      if (!value) continue;
      try {
        // The ID is the key without its prefix: "entity/e1" gives "e1".
        EntityEntry entry = DecodeEntity(key.substr(kEntityPrefix.size()), *value);
        if (!entry.Lock.empty()) held.emplace_back(std::move(key), std::move(entry));
      } catch (const Error&) {
        // A damaged entry is reported by whoever reads it through the repository.
      }
    }
  });
  if (held.empty()) return 0;
  // Writes back the entries as the snapshot saw them, so a row changed in between would return to
  // its older content. That is why no run may use the store yet.
  WriteBatch(store, [&](Txn& txn) {
    for (auto& [key, entry] : held) {
      entry.Lock.clear();
      txn.Put(key, EncodeEntity(entry));
    }
  });
  return static_cast<int64_t>(held.size());
}

}  // namespace server::internal::embedded

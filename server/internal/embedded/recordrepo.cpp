/*
 * Stores, finds, moves and counts record entries as encoded rows, one per record ID. Writes build
 * their key before they enter RunLocked, so an ID that RecordKey refuses fails before the update
 * begins.
 */
#include "server/internal/embedded/recordrepo.h"

#include <optional>

#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/rows.h"

namespace server::internal::embedded {

using core::model::RecordEntry;

void RecordRepo::Create(const Context&, const RecordEntry& entry) {
  std::string key = RecordKey(entry.ID);
  std::string value = EncodeRecord(entry);
  RunLocked(*store_, [&](Txn& txn) { txn.Put(key, value); });
}

void RecordRepo::Delete(const Context&, const std::string& id) {
  std::string key = RecordKey(id);
  RunLocked(*store_, [&](Txn& txn) { txn.Delete(key); });
}

std::vector<RecordEntry> RecordRepo::FindAllBy(const Context&,
                                               const std::vector<std::string>& ids) {
  std::vector<RecordEntry> out;
  out.reserve(ids.size());
  ReadSnapshot(*store_, [&](Txn& txn) {
    for (const auto& id : ids) {
      // An ID without a row is skipped, so the result follows the order of ids but may be shorter;
      // callers must match entries by ID, not by position.
      if (auto value = txn.Get(RecordKey(id))) out.push_back(DecodeRecord(id, *value));
    }
  });
  return out;
}

void RecordRepo::UpdateLocation(const Context&, const std::string& id, const std::string& location,
                                const std::string& updated) {
  std::string key = RecordKey(id);
  // The read belongs inside the locked update: done before it, another write to the same row could
  // slip in between and be overwritten with old fields.
  RunLocked(*store_, [&](Txn& txn) {
    RecordEntry entry;
    if (auto stored = ReadRecord(txn, id)) {
      entry = std::move(*stored);
    } else {
      // A record without a row gets one here, holding just its ID, location and update time; the
      // other fields keep their defaults.
      entry.ID = id;
    }
    entry.Location = location;
    entry.Updated = updated;
    txn.Put(key, EncodeRecord(entry));
  });
}

int64_t RecordRepo::Count(const Context&) {
  int64_t count = 0;
  ReadSnapshot(*store_, [&](Txn& txn) {
    // Counts keys alone, so no row is decoded and a damaged one still counts.
    txn.ForEachKey(kRecordPrefix, [&](std::string_view) { ++count; });
  });
  return count;
}

std::shared_ptr<RecordRepo> NewRecordRepo(std::shared_ptr<Store> store) {
  return std::make_shared<RecordRepo>(std::move(store));
}

}  // namespace server::internal::embedded

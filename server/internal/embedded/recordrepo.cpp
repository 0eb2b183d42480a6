#include "server/internal/embedded/recordrepo.h"

#include <optional>

#include "platform/json/json.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {
namespace {

using core::model::RecordEntry;
using platform::errors::Error;

RecordEntry Decode(const std::string& id, const std::string& value) {
  try {
    return core::model::UnmarshalRecordEntry(platform::json::Parse(value));
  } catch (const Error& err) {
    throw platform::errors::Wrapf(err, "unmarshal record {}: {}", id, err.Text());
  }
}

std::string Encode(const RecordEntry& entry) {
  try {
    return core::model::MarshalRecordEntry(entry);
  } catch (const Error& err) {
    throw platform::errors::Wrapf(err, "marshal record {}: {}", entry.ID, err.Text());
  }
}

}  // namespace

void RecordRepo::Create(const Context&, const RecordEntry& entry) {
  std::string key = RecordKey(entry.ID);
  std::string value = Encode(entry);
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
      if (auto value = txn.Get(RecordKey(id))) out.push_back(Decode(id, *value));
    }
  });
  return out;
}

void RecordRepo::UpdateLocation(const Context&, const std::string& id, const std::string& location,
                                const std::string& updated) {
  std::string key = RecordKey(id);
  RunLocked(*store_, [&](Txn& txn) {
    RecordEntry entry;
    if (auto value = txn.Get(key)) {
      entry = Decode(id, *value);
    } else {
      entry.ID = id;
    }
    entry.Location = location;
    entry.Updated = updated;
    txn.Put(key, Encode(entry));
  });
}

int64_t RecordRepo::Count(const Context&) {
  int64_t count = 0;
  ReadSnapshot(*store_, [&](Txn& txn) {
    txn.ForEachKey(kRecordPrefix, [&](std::string_view) { ++count; });
  });
  return count;
}

std::shared_ptr<RecordRepo> NewRecordRepo(std::shared_ptr<Store> store) {
  return std::make_shared<RecordRepo>(std::move(store));
}

}  // namespace server::internal::embedded

#include "core/pkg/client/memory_repos.h"

#include <algorithm>
#include <unordered_set>

#include "core/pkg/client/locked.h"
#include "platform/errors/errors.h"

namespace core::client {
namespace {

// The union of stored and given values, each once: stored ones first in their order.
std::vector<std::string> Union(const std::vector<std::string>& stored,
                               const std::vector<std::string>& added) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(stored.size() + added.size());
  for (const auto* list : {&stored, &added}) {
    for (const auto& v : *list) {
      if (seen.insert(v).second) out.push_back(v);
    }
  }
  return out;
}

}  // namespace

void MemoryEntityRepo::Create(const Context&, const model::EntityEntry& entry) {
  platform::concurrency::WriterLock lock(mu_);
  entries_[entry.ID] = entry;
}

void MemoryEntityRepo::Delete(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  entries_.erase(id);
}

void MemoryEntityRepo::EnsureIsLocked(const Context&, const std::string& id,
                                      const std::string& lock_id) {
  platform::concurrency::WriterLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) throw platform::errors::Errorf("entity {} does not exist", id);
  if (it->second.Lock.empty()) {
    it->second.Lock = lock_id;
  } else if (it->second.Lock != lock_id) {
    throw LockedError(id, it->second.Lock);
  }
}

std::vector<model::EntityEntry> MemoryEntityRepo::FindAllBy(const Context&,
                                                            const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<model::EntityEntry> out;
  for (const auto& id : ids) {
    if (auto it = entries_.find(id); it != entries_.end()) out.push_back(it->second);
  }
  return out;
}

model::EntityEntry MemoryEntityRepo::FindLocked(const Context&, const std::string& id,
                                                const std::string& lock_id) {
  platform::concurrency::WriterLock lock(mu_);
  auto [it, inserted] = entries_.try_emplace(id);
  model::EntityEntry& row = it->second;
  if (inserted) {
    row.ID = id;
    row.Lock = lock_id;
  } else if (row.Lock.empty()) {
    row.Lock = lock_id;
  } else if (row.Lock != lock_id) {
    throw LockedError(id, row.Lock);
  }
  return row;
}

void MemoryEntityRepo::ReleaseLock(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  auto& row = entries_[id];
  row.ID = id;
  row.Lock.clear();
}

void MemoryEntityRepo::Update(const Context&, const std::string& id, const std::string& location,
                              int64_t record_count, const std::string& updated) {
  platform::concurrency::WriterLock lock(mu_);
  auto& row = entries_[id];
  row.ID = id;
  row.S3Key = location;
  row.RecordCount = record_count;
  row.Updated = updated;
}

std::vector<std::string> MemoryEntityRepo::EntityIDs() const {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<std::string> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, row] : entries_) ids.push_back(id);
  return ids;
}

void MemoryRecordRepo::Create(const Context&, const model::RecordEntry& entry) {
  platform::concurrency::WriterLock lock(mu_);
  entries_[entry.ID] = entry;
}

void MemoryRecordRepo::Delete(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  entries_.erase(id);
}

std::vector<model::RecordEntry> MemoryRecordRepo::FindAllBy(const Context&,
                                                            const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<model::RecordEntry> out;
  for (const auto& id : ids) {
    if (auto it = entries_.find(id); it != entries_.end()) out.push_back(it->second);
  }
  return out;
}

void MemoryRecordRepo::UpdateLocation(const Context&, const std::string& id,
                                      const std::string& location, const std::string& updated) {
  platform::concurrency::WriterLock lock(mu_);
  auto& row = entries_[id];
  row.ID = id;
  row.Location = location;
  row.Updated = updated;
}

bool MemoryIndexRepo::Values::Contains(const std::string& value) const {
  if (!set.empty()) return set.contains(value);
  return std::find(list.begin(), list.end(), value) != list.end();
}

void MemoryIndexRepo::Values::Add(const std::string& value) {
  // Below this length a scan of the list is as fast as hashing and costs no memory.
  constexpr size_t kSetFrom = 16;
  list.push_back(value);
  if (!set.empty()) {
    set.insert(value);
  } else if (list.size() >= kSetFrom) {
    set.insert(list.begin(), list.end());
  }
}

void MemoryIndexRepo::Create(const Context&, const std::string& matching_key,
                             const std::vector<std::string>& values) {
  platform::concurrency::WriterLock lock(mu_);
  Values& stored = entries_[matching_key];
  for (const std::string& value : values) {
    if (!stored.Contains(value)) stored.Add(value);
  }
}

void MemoryIndexRepo::Delete(const Context&, const std::string& matching_key,
                             const std::vector<std::string>& values) {
  platform::concurrency::WriterLock lock(mu_);
  auto it = entries_.find(matching_key);
  if (it == entries_.end()) return;
  std::unordered_set<std::string> drop(values.begin(), values.end());
  std::vector<std::string> kept;
  for (auto& v : it->second.list) {
    if (!drop.contains(v)) kept.push_back(std::move(v));
  }
  it->second.list = std::move(kept);
  for (const std::string& v : drop) it->second.set.erase(v);
}

std::vector<IndexItem> MemoryIndexRepo::FindAllBy(const Context&,
                                                  const std::vector<std::string>& matching_keys) {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<IndexItem> out;
  for (const auto& key : matching_keys) {
    if (auto it = entries_.find(key); it != entries_.end()) out.push_back({key, it->second.list});
  }
  return out;
}

void MemoryReverseIndexRepo::Create(const Context&, const std::string& id,
                                    const std::vector<std::string>& matching_keys) {
  platform::concurrency::WriterLock lock(mu_);
  auto& stored = entries_[id];
  stored = Union(stored, matching_keys);
}

void MemoryReverseIndexRepo::Delete(const Context&, const std::string& id) {
  platform::concurrency::WriterLock lock(mu_);
  entries_.erase(id);
}

ReverseIndexItem MemoryReverseIndexRepo::Find(const Context&, const std::string& id) {
  platform::concurrency::ReaderLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return {};
  return {id, it->second};
}

}  // namespace core::client

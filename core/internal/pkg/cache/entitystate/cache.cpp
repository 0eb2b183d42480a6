/*
 * Keeps parts of entity versions in a map by storage key, beside a list of keys in put order and a
 * running sum of records. Put appends to the list and erases from its front until the sum fits;
 * the Take methods move one part out and erase the entry once neither part is left. One mutex
 * guards all three, and removals go through EraseLocked so that they stay in step.
 */
#include "core/internal/pkg/cache/entitystate/cache.h"

namespace core::entitystate {

using platform::concurrency::MutexLock;

void Cache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  // The record count and the list position are read from the entry, so the entry itself goes last.
  records_ -= it->second.records;
  order_.erase(it->second.age);
  entries_.erase(it);
}

std::shared_ptr<model::EntityHeader> Cache::TakeHeader(const std::string& key,
                                                       std::optional<entio::HeaderDigest>* text) {
  MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  std::shared_ptr<model::EntityHeader> header = std::move(it->second.header);
  if (text != nullptr) *text = header ? it->second.header_text : std::nullopt;
  it->second.header_text.reset();
  if (!it->second.consistency) EraseLocked(it);
  return header;
}

std::shared_ptr<Consistency> Cache::TakeConsistency(const std::string& key) {
  MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  std::shared_ptr<Consistency> consistency = std::move(it->second.consistency);
  if (!it->second.header) EraseLocked(it);
  return consistency;
}

void Cache::Put(const std::string& key, std::shared_ptr<model::EntityHeader> header,
                std::shared_ptr<Consistency> consistency, size_t records,
                std::optional<entio::HeaderDigest> header_text) {
  MutexLock lock(mu_);
  // The old entry goes before the checks, so a refused put still clears the key, and its records
  // do not count against the new ones.
  if (auto it = entries_.find(key); it != entries_.end()) EraseLocked(it);
  if (records < kMinRecords || records > max_records_ || (!header && !consistency)) return;
  // With a bound of 192 and three entries of 64, putting 128 erases two: 320, 256, then 192 fits.
  while (records_ + records > max_records_ && !order_.empty()) {
    EraseLocked(entries_.find(order_.front()));
  }
  order_.push_back(key);
  if (!header) header_text.reset();
  entries_.emplace(key, Entry{.header = std::move(header),
                              .header_text = header_text,
                              .consistency = std::move(consistency),
                              .records = records,
                              .age = std::prev(order_.end())});
  records_ += records;
}

size_t Cache::Records() const {
  MutexLock lock(mu_);
  return records_;
}

}  // namespace core::entitystate

/*
 * Keeps decoded entity entries in a mutex-guarded map beside the text each belongs to. Decoded and
 * Encoded both end in Remember, and Find answers a copy only while the caller's text equals the
 * kept one, so a stale pair is passed over.
 */
#include "server/internal/embedded/entitymemo.h"

#include <algorithm>

namespace server::internal::embedded {
namespace {

using core::model::EntityEntry;
using platform::concurrency::MutexLock;

bool Ascii(const std::string& s) {
  // Without the cast, a signed char would let byte 0xC3 through as -61.
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::optional<EntityEntry> EntityMemo::Find(const std::string& id, std::string_view text) const {
  MutexLock lock(mu_);
  auto it = by_id_.find(id);
  if (it == by_id_.end() || it->second.first != text) return std::nullopt;
  return it->second.second;
}

void EntityMemo::Decoded(const std::string& id, std::string text, const EntityEntry& entry) {
  Remember(id, std::move(text), entry);
}

void EntityMemo::Encoded(const std::string& id, std::string text, const EntityEntry& entry) {
  if (Ascii(entry.ID) && Ascii(entry.S3Key) && Ascii(entry.Created) && Ascii(entry.Updated) &&
      Ascii(entry.Lock)) {
    Remember(id, std::move(text), entry);
  } else {
    Forget(id);
  }
}

void EntityMemo::Forget(const std::string& id) {
  MutexLock lock(mu_);
  by_id_.erase(id);
}

void EntityMemo::Remember(const std::string& id, std::string text, const EntityEntry& entry) {
  MutexLock lock(mu_);
  auto it = by_id_.find(id);
  if (it != by_id_.end()) {
    it->second.first = std::move(text);
    it->second.second = entry;
    return;
  }
  // Only a new ID gets here: with 4096 held, the next one empties the map and is then alone in it.
  if (by_id_.size() >= kCapacity) by_id_.clear();
  by_id_.emplace(id, std::make_pair(std::move(text), entry));
}

}  // namespace server::internal::embedded

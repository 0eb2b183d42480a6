/*
 * Counts uses per key in a map under a reader/writer lock: Peek shares the lock, while Increment
 * takes it alone and scans the map only for a new key, dropping expired entries and finding the
 * smallest count in one pass.
 */
#include "core/internal/pkg/cache/decay/cache.h"

namespace core::decay {

Cache::Cache(size_t size, Clock::duration max_age, std::function<Clock::time_point()> now)
    : size_(size), max_age_(max_age), now_(std::move(now)) {}

int64_t Cache::Peek(const std::string& key) const {
  platform::concurrency::ReaderLock lock(m_);
  auto it = entries_.find(key);
  return it == entries_.end() ? 0 : it->second.count;
}

void Cache::Increment(const std::string& key) {
  platform::concurrency::WriterLock lock(m_);
  Clock::time_point now = now_();
  if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.count++;
    it->second.last_used = now;
    return;
  }
  Clock::time_point cutoff = now - max_age_;
  auto smallest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The comparison is strict: with a max_age of 10s, an entry last used exactly 10s ago stays.
    if (it->second.last_used < cutoff) {
      it = entries_.erase(it);
      continue;
    }
    // Only entries that survive the scan become smallest, and erasing others leaves its iterator
    // valid.
    if (smallest == entries_.end() || it->second.count < smallest->second.count) smallest = it;
    ++it;
  }
  if (size_ > 0 && entries_.size() == size_ && smallest != entries_.end()) entries_.erase(smallest);
  entries_[key] = Entry{1, now};
}

}  // namespace core::decay

// A bounded table of counters that age out.
//
// Invariants: with size > 0 the table never holds more than size entries; an entry lives until a
// new key is counted after its last use has become older than max_age (Peek still reports it
// until then); size 0 puts no bound on the table. Safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/concurrency/mutex.h"

namespace core::decay {

class Cache {
 public:
  using Clock = std::chrono::steady_clock;

  Cache(size_t size, Clock::duration max_age, std::function<Clock::time_point()> now = Clock::now);
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The key's count; 0 without an entry. Does not refresh the entry.
  int64_t Peek(const std::string& key) const EXCLUDES(m_);
  // Counts the key once; a new key first evicts expired entries and, when the table is full, the
  // entry with the smallest count.
  void Increment(const std::string& key) EXCLUDES(m_);

 private:
  struct Entry {
    int64_t count = 0;
    Clock::time_point last_used;
  };

  mutable platform::concurrency::SharedMutex m_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(m_);
  size_t size_;                             // most entries kept; 0 for no bound
  Clock::duration max_age_;                 // life of an entry after its last count
  std::function<Clock::time_point()> now_;  // the clock, replaceable in tests
};

}  // namespace core::decay

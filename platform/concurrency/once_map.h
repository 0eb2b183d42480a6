// Values made at most once per key and shared by every caller that asks for that key.
//
// The first caller of a key makes its value while later callers of the same key wait for it, so
// that work done for many callers at once (an answer shared by many subscribers) is done once.
// A make that throws leaves the key without a value: the exception reaches that caller only, and
// the next caller of the key makes it again.
//
// Thread-safe. Locks: mu_ (the map) is held only to find or add a key's slot, never while a
// value is made; a slot's mu is held while its value is made, so a make must not ask the same
// map for the same key.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace platform::concurrency {

template <typename Key, typename Value>
class OnceMap {
 public:
  OnceMap() = default;
  OnceMap(const OnceMap&) = delete;
  OnceMap& operator=(const OnceMap&) = delete;

  // The value of key, made by make() (a Value) when no caller has made it yet.
  template <typename Make>
  std::shared_ptr<const Value> Get(const Key& key, Make&& make) EXCLUDES(mu_) {
    std::shared_ptr<Slot> slot;
    {
      MutexLock lock(mu_);
      std::shared_ptr<Slot>& found = slots_[key];
      if (found == nullptr) found = std::make_shared<Slot>();
      slot = found;
    }
    MutexLock lock(slot->mu);
    if (slot->value == nullptr) slot->value = std::make_shared<const Value>(make());
    return slot->value;
  }

  // The number of keys asked for so far.
  size_t Size() const EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return slots_.size();
  }

 private:
  struct Slot {
    Mutex mu;
    std::shared_ptr<const Value> value GUARDED_BY(mu);
  };

  mutable Mutex mu_;
  std::map<Key, std::shared_ptr<Slot>> slots_ GUARDED_BY(mu_);
};

}  // namespace platform::concurrency

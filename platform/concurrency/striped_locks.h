// Locks on text keys through a fixed array of stripes: a key is held by holding the stripe its
// hash falls in. Two keys may share a stripe; that only makes one holder wait for the other.
//
// A holder names all its stripes at once and gets all or none of them: a waiter holds nothing
// while it waits, so holders can never wait for each other in a cycle, whatever the order in which
// they come. Lock of every stripe (LockAll) waits until no stripe is held, and from the moment it
// starts waiting no other Lock is granted before it, so it cannot be starved.
//
// TryLock takes the stripes only when they are free now, for a caller that chooses among several
// would-be holders itself; it fails as well while a LockAll waits. Whoever may be waiting for a
// stripe can subscribe to every release.
//
// Invariant: a stripe is held by at most one Held at a time; every stripe is free while LockAll's
// Held lives, and no stripe is free for others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/concurrency/mutex.h"

namespace platform::concurrency {

class StripedLocks {
 public:
  // What one holder holds; released when destroyed or reset. Empty when default made or moved
  // from.
  class Held {
   public:
    Held() = default;
    ~Held() { Reset(); }
    Held(Held&& other) noexcept;
    Held& operator=(Held&& other) noexcept;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // Releases what is held now; afterwards empty.
    void Reset();
    bool empty() const { return locks_ == nullptr; }
    bool all() const { return all_; }
    // The stripes held, ascending and distinct (empty for all()).
    const std::vector<size_t>& stripes() const { return stripes_; }

   private:
    friend class StripedLocks;
    StripedLocks* locks_ = nullptr;
    std::vector<size_t> stripes_;
    bool all_ = false;
  };

  // count 0 is treated as 1.
  explicit StripedLocks(size_t count);
  StripedLocks(const StripedLocks&) = delete;
  StripedLocks& operator=(const StripedLocks&) = delete;

  size_t count() const { return count_; }
  // The stripe of key; the same for equal keys during the process's life.
  size_t StripeOf(std::string_view key) const;

  // Stripes brought into range, ascending and distinct: the form TryLock takes.
  void Normalize(std::vector<size_t>& stripes) const;

  // Waits until every stripe named is free, then holds them all. Duplicates are held once; an
  // empty list holds nothing but still waits for a LockAll that is held or waiting.
  Held Lock(std::vector<size_t> stripes) EXCLUDES(mu_);
  // Holds the stripes (normalized) when every one is free and no LockAll is held or waiting; they
  // then move into the answer. Otherwise nullopt, and stripes stay as they were.
  std::optional<Held> TryLock(std::vector<size_t>& stripes) EXCLUDES(mu_);
  // Waits until no stripe is held, then holds every stripe.
  Held LockAll() EXCLUDES(mu_);

  // Calls fn after every release, on the releasing thread, with no lock of this table held; calls
  // of one subscriber do not overlap. fn must not release stripes of this table itself. The
  // answer names the subscription for Unsubscribe, after which fn is not running and is not
  // called any more.
  uint64_t Subscribe(std::function<void()> fn) EXCLUDES(subscribers_mu_);
  void Unsubscribe(uint64_t id) EXCLUDES(subscribers_mu_);

 private:
  void Release(const Held& held) EXCLUDES(mu_);
  // Whether a Lock of the stripes may be granted now.
  bool FreeLocked(const std::vector<size_t>& stripes) const REQUIRES(mu_);
  // Marks the (normalized, free) stripes held and hands them out.
  Held TakeLocked(std::vector<size_t> stripes) REQUIRES(mu_);

  const size_t count_;
  mutable Mutex mu_;
  CondVar freed_;
  std::vector<bool> held_ GUARDED_BY(mu_);
  size_t held_count_ GUARDED_BY(mu_) = 0;  // stripes held by Lock
  bool all_held_ GUARDED_BY(mu_) = false;
  size_t all_waiting_ GUARDED_BY(mu_) = 0;  // LockAll calls waiting

  // Held while subscribers are called, so that none runs once unsubscribed.
  Mutex subscribers_mu_;
  std::map<uint64_t, std::function<void()>> subscribers_ GUARDED_BY(subscribers_mu_);
  uint64_t next_subscriber_ GUARDED_BY(subscribers_mu_) = 0;
};

}  // namespace platform::concurrency

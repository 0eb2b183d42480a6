// Entity locks held in memory: which run holds each entity, by entity ID.
//
// For a store whose locks need not outlive the process (every lock is cleared when the store
// opens again), this keeps them out of the stored rows, so that taking and releasing a lock
// writes nothing. An ID without an entry is free. Taking never waits: of several callers racing
// for a free entity exactly one takes it, the others get the lock conflict (locked.h).
// Safe for concurrent calls; the table's own lock is held for no other work, so callers may hold
// their own locks while calling.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/pkg/client/locked.h"
#include "core/pkg/model/entry.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace core::client {

class EntityLocks {
 public:
  // Takes id's lock for holder. True when it was free, false when holder held it already; held
  // by another, the conflict naming that holder.
  Locking<bool> Take(const std::string& id, const std::string& holder) EXCLUDES(mu_);
  // Gives id's lock to holder whoever held it (an empty holder frees it) and answers the holder
  // before ("" when free).
  std::string Exchange(const std::string& id, const std::string& holder) EXCLUDES(mu_);
  // The holder of id's lock, "" when free.
  std::string Holder(const std::string& id) const EXCLUDES(mu_);
  // Frees id's lock whoever holds it.
  void Free(const std::string& id) EXCLUDES(mu_);
  // Frees id's lock when holder holds it.
  void FreeIfHeldBy(const std::string& id, const std::string& holder) EXCLUDES(mu_);
  // Sets each row's Lock to the holder of its entity ("" when free), whatever the row said.
  void Fill(std::vector<model::EntityEntry>& rows) const EXCLUDES(mu_);

 private:
  mutable platform::concurrency::Mutex mu_;
  std::unordered_map<std::string, std::string> holders_ GUARDED_BY(mu_);  // free IDs absent
};

}  // namespace core::client

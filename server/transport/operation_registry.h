// The operations running on one WebSocket, by the id the client gave each, with what cancels
// each and the generation of the run registered under the id (operation_ticket.h): an id stopped
// by the client may be registered again at once, and the earlier run's task, which may still be
// finishing, then finds its ticket no longer registered. Also the watched subscriptions among
// them, which it owns while they run; and the connection's
// allowance of subscription starts (a burst, then a steady rate), so that a client subscribing
// and completing in a loop costs a bounded amount of work. It keeps the
// connection table told whether the connection is idle (no operation runs), so that a full table
// never closes a connection that is serving operations.
//
// Thread-safe: every member but the table and the connection's id is guarded by mu_. mu_ is
// taken before the connection table's lock and, since Stop cancels an operation with it held,
// before every lock that a cancellation callback takes (a context's, an outbound window's, a
// watched subscription's, the workers' queue's). Invariant: the table's entry is marked busy
// exactly while ops_ is not empty (after the first Add).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"
#include "server/transport/connection_table.h"
#include "server/transport/operation_ticket.h"
#include "server/transport/watched_subscription.h"

namespace server::transport {

class OperationRegistry {
 public:
  enum class AddResult { kAdded, kDuplicate, kFull };
  struct Added {
    AddResult result;
    OperationTicket ticket;  // kAdded: names this run of the operation
  };

  // table must outlive the registry; id is the connection's entry in it. At most limit
  // operations run at once. burst subscriptions may start at once, then per_second a second
  // (0: no more).
  OperationRegistry(ConnectionTable* table, ConnectionTable::Id id, size_t limit,
                    size_t burst = SIZE_MAX, size_t per_second = 0)
      : table_(table),
        id_(id),
        limit_(limit),
        burst_(burst),
        per_second_(per_second),
        starts_(static_cast<double>(burst)) {}
  OperationRegistry(const OperationRegistry&) = delete;
  OperationRegistry& operator=(const OperationRegistry&) = delete;

  // Registers an operation under a new generation, unless its id runs already (kDuplicate) or
  // limit run (kFull).
  Added Add(const std::string& id, platform::context::CancelFunc cancel) EXCLUDES(mu_);
  // Cancels and forgets the operation running under id (the client stopped it); false when none
  // runs under it.
  bool Stop(const std::string& id) EXCLUDES(mu_);
  // Forgets the run of the ticket (it ended); true when it was still registered (not stopped).
  // A later run under the same id is left alone.
  bool Remove(const OperationTicket& ticket) EXCLUDES(mu_);
  // Whether the run of the ticket is registered (neither stopped nor ended).
  bool Registered(const OperationTicket& ticket) EXCLUDES(mu_);
  bool Empty() EXCLUDES(mu_);
  // The operations registered.
  size_t Size() EXCLUDES(mu_);
  // Takes one subscription start of the allowance; false when none is left now.
  bool TakeSubscriptionStart() EXCLUDES(mu_);

  // Owns a watched subscription while it runs.
  void Keep(std::shared_ptr<WatchedSubscription> w) EXCLUDES(mu_);
  void Drop(const std::shared_ptr<WatchedSubscription>& w) EXCLUDES(mu_);

  size_t limit() const { return limit_; }

 private:
  ConnectionTable* const table_;
  const ConnectionTable::Id id_;
  const size_t limit_;
  const size_t burst_;
  const size_t per_second_;
  platform::concurrency::Mutex mu_;
  double starts_ GUARDED_BY(mu_);  // subscription starts left, at most burst_
  std::chrono::steady_clock::time_point refilled_ GUARDED_BY(mu_) =
      std::chrono::steady_clock::now();
  struct Entry {
    uint64_t generation;
    platform::context::CancelFunc cancel;
  };
  uint64_t next_generation_ GUARDED_BY(mu_) = 1;
  std::map<std::string, Entry> ops_ GUARDED_BY(mu_);
  std::set<std::shared_ptr<WatchedSubscription>> watched_ GUARDED_BY(mu_);
};

}  // namespace server::transport

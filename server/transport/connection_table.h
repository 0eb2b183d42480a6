// The open connections of a server, so that their number stays within what the process's file
// descriptors allow: when the table is full, the connection that has been idle longest is asked
// to close to make room for a new one; when none is idle, the new one is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "server/transport/connection.h"

namespace server::transport {

// Thread-safe: every member but capacity_ is guarded by mu_. mu_ is taken after a WebSocket
// session's lock of its operations (ws_session.h) and is never held while a connection is called
// (Admit asks one to close after letting go of it). Invariant: at most capacity entries plus the
// connections whose closing was asked for and has not finished yet (each asked once); asked_ is
// the number of entries with asked set.
class ConnectionTable {
 public:
  using Id = uint64_t;
  using Clock = std::chrono::steady_clock;

  explicit ConnectionTable(size_t capacity) : capacity_(capacity) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Enters a new connection, idle from now. When the table is full, the connection idle longest
  // (and not yet asked) is asked to close; nullopt (nothing entered) when there is none.
  std::optional<Id> Admit(std::weak_ptr<Connection> connection) EXCLUDES(mu_);
  // Replaces the connection an entry stands for (an HTTP connection upgraded to a WebSocket).
  void Replace(Id id, std::weak_ptr<Connection> connection) EXCLUDES(mu_);
  // Marks the connection idle (from now) or busy; a busy one is no longer asked to close.
  void SetIdle(Id id, bool idle) EXCLUDES(mu_);
  void Remove(Id id) EXCLUDES(mu_);
  size_t Size() const EXCLUDES(mu_);
  size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool idle = true;
    bool asked = false;  // asked to close; no longer counted against the capacity
    Clock::time_point idle_since;
  };

  const size_t capacity_;
  mutable platform::concurrency::Mutex mu_;
  Id next_id_ GUARDED_BY(mu_) = 1;
  std::map<Id, Entry> entries_ GUARDED_BY(mu_);
  size_t asked_ GUARDED_BY(mu_) = 0;  // entries with asked set
};

}  // namespace server::transport

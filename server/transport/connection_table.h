// The open connections of a server, so that their number stays within what the process's file
// descriptors allow: when the table is full, the connection that has been idle longest is asked
// to close to make room for a new one; when none is idle, the new one is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace server::transport {

// A connection as the table sees it. Implemented by the HTTP and WebSocket sessions.
class Connection {
 public:
  virtual ~Connection() = default;
  // From any thread: closes the connection unless it has become busy meanwhile.
  virtual void CloseIfIdle() = 0;
};

// Thread-safe. Invariant: at most capacity entries plus the connections whose closing was
// asked for and has not finished yet (each asked once).
class ConnectionTable {
 public:
  using Id = uint64_t;
  using Clock = std::chrono::steady_clock;

  explicit ConnectionTable(size_t capacity) : capacity_(capacity) {}
  ConnectionTable(const ConnectionTable&) = delete;
  ConnectionTable& operator=(const ConnectionTable&) = delete;

  // Enters a new connection, idle from now. When the table is full, the connection idle longest
  // (and not yet asked) is asked to close; nullopt (nothing entered) when there is none.
  std::optional<Id> Admit(std::weak_ptr<Connection> connection);
  // Replaces the connection an entry stands for (an HTTP connection upgraded to a WebSocket).
  void Replace(Id id, std::weak_ptr<Connection> connection);
  // Marks the connection idle (from now) or busy; a busy one is no longer asked to close.
  void SetIdle(Id id, bool idle);
  void Remove(Id id);
  size_t Size() const;
  size_t capacity() const { return capacity_; }

 private:
  struct Entry {
    std::weak_ptr<Connection> connection;
    bool idle = true;
    bool asked = false;  // asked to close; no longer counted against the capacity
    Clock::time_point idle_since;
  };

  const size_t capacity_;
  mutable std::mutex mu_;
  Id next_id_ = 1;               // guarded by mu_
  std::map<Id, Entry> entries_;  // guarded by mu_
  size_t asked_ = 0;             // guarded by mu_: entries with asked set
};

}  // namespace server::transport

/*
 * Keeps the number of open connections bounded by asking the longest idle one to close when a new
 * one arrives at a full table. An asked connection keeps its entry, but stops counting, until
 * Remove erases it or SetIdle marks it busy again.
 */
#include "server/transport/connection_table.h"

namespace server::transport {

std::optional<ConnectionTable::Id> ConnectionTable::Admit(std::weak_ptr<Connection> connection) {
  std::shared_ptr<Connection> victim;
  Id id = 0;
  {
    platform::concurrency::MutexLock lock(mu_);
    // With capacity 10, 11 entries and 1 asked, the table is full.
    if (entries_.size() - asked_ >= capacity_) {
      Entry* oldest = nullptr;
      for (auto& [key, e] : entries_) {
        if (!e.idle || e.asked) continue;
        if (oldest == nullptr || e.idle_since < oldest->idle_since) oldest = &e;
      }
      if (oldest == nullptr) return std::nullopt;
      oldest->asked = true;
      ++asked_;
      // The pointer is null if the connection is already gone; its entry still waits for Remove.
      victim = oldest->connection.lock();
    }
    id = next_id_++;
    entries_[id] = Entry{std::move(connection), true, false, Clock::now()};
  }
  // Outside the lock: the connection may call back into the table.
  if (victim) victim->CloseIfIdle();
  return id;
}

void ConnectionTable::Replace(Id id, std::weak_ptr<Connection> connection) {
  platform::concurrency::MutexLock lock(mu_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.connection = connection;
}

void ConnectionTable::SetIdle(Id id, bool idle) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = entries_.find(id);
  // Marking an idle connection idle again must not restart idle_since, which orders the candidates
  // for closing.
  if (it == entries_.end() || it->second.idle == idle) return;
  it->second.idle = idle;
  if (idle) {
    it->second.idle_since = Clock::now();
  } else if (it->second.asked) {
    // Busy before it could close: it stays, and counts again.
    it->second.asked = false;
    --asked_;
  }
}

void ConnectionTable::Remove(Id id) {
  platform::concurrency::MutexLock lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  // Keeps asked_ equal to the number of asked entries, on which Admit's subtraction relies.
  if (it->second.asked) --asked_;
  entries_.erase(it);
}

size_t ConnectionTable::Size() const {
  platform::concurrency::MutexLock lock(mu_);
  return entries_.size();
}

}  // namespace server::transport

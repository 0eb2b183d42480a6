// What a server runs at the moment, so that an orderly stop knows what to wait for and whom to
// tell: the requests and WebSocket operations running (busy), the WebSocket operations among
// them (bounded by max_operations), the open WebSockets, and whether the server is stopping.
//
// The last reserve of the WebSocket operations are kept for connections running fewer than
// reserve_below operations, so that a few connections running many cannot take them all.
//
// Thread-safe: every member is guarded by mu_, a leaf lock (nothing else is taken while it is
// held). Invariants: ws_operations_ <= busy_ and ws_operations_ <= max_operations_; once
// stopping_ is set it stays set, Begin refuses all work and AddSocket every WebSocket.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "platform/context/context.h"

namespace server::transport {

class WsSession;

class ServerActivity {
 public:
  // What runs at one moment.
  struct Running {
    size_t requests = 0;       // POST requests
    size_t ws_operations = 0;  // WebSocket operations
    bool Idle() const { return requests == 0 && ws_operations == 0; }
  };

  explicit ServerActivity(size_t max_operations, size_t reserve = 0, size_t reserve_below = 0)
      : max_operations_(max_operations),
        reserve_(std::min(reserve, max_operations)),
        reserve_below_(reserve_below) {}
  ServerActivity(const ServerActivity&) = delete;
  ServerActivity& operator=(const ServerActivity&) = delete;

  // Counts a request (ws_operation false) or a WebSocket operation as running; false (nothing
  // counted) when stopping, when max_operations WebSocket operations run already, or when all but
  // the reserve run and the operation's connection runs reserve_below or more (connection_ops:
  // those it runs besides this one).
  bool Begin(bool ws_operation, size_t connection_ops = 0) EXCLUDES(mu_);
  // Ends what Begin counted.
  void End(bool ws_operation) EXCLUDES(mu_);

  // Enters an open WebSocket, to be closed by a stop; false (not entered) when stopping.
  bool AddSocket(WsSession* session, std::weak_ptr<WsSession> weak) EXCLUDES(mu_);
  void RemoveSocket(WsSession* session) EXCLUDES(mu_);

  // Marks the server stopping and returns the WebSockets open now; nullopt when it was stopping
  // already.
  std::optional<std::vector<std::shared_ptr<WsSession>>> BeginStop() EXCLUDES(mu_);
  // Waits until nothing runs, or ctx ends; answers what still ran then (Idle() when nothing did).
  Running AwaitIdle(const platform::context::Context& ctx) EXCLUDES(mu_);
  // Waits until every WebSocket has closed, for at most grace, or until ctx ends.
  void AwaitSocketsClosed(const platform::context::Context& ctx,
                          std::chrono::steady_clock::duration grace) EXCLUDES(mu_);

 private:
  const size_t max_operations_;
  const size_t reserve_;
  const size_t reserve_below_;
  platform::concurrency::Mutex mu_;
  platform::concurrency::CondVar idle_;       // signalled when busy_ reaches 0
  size_t busy_ GUARDED_BY(mu_) = 0;           // requests and operations running
  size_t ws_operations_ GUARDED_BY(mu_) = 0;  // of them, WebSocket operations
  bool stopping_ GUARDED_BY(mu_) = false;
  std::map<WsSession*, std::weak_ptr<WsSession>> sockets_ GUARDED_BY(mu_);  // open WebSockets
};

// One WebSocket operation counted as running (Begin(true)) until the last owner of its slot lets
// it go, which ends it (End(true)) on whichever thread the operation ended. Shared ownership:
// the task that prepares an operation hands it to another (a worker, a thread of its own, the
// drains of a watched subscription) and either may be done last. The slot keeps the activity it
// counts in alive.
class OperationSlot {
 public:
  // Counts an operation of a connection running connection_ops others in activity; nullptr when
  // Begin refuses it.
  static std::shared_ptr<OperationSlot> Take(std::shared_ptr<ServerActivity> activity,
                                             size_t connection_ops);
  ~OperationSlot();
  OperationSlot(const OperationSlot&) = delete;
  OperationSlot& operator=(const OperationSlot&) = delete;

 private:
  explicit OperationSlot(std::shared_ptr<ServerActivity> activity)
      : activity_(std::move(activity)) {}

  const std::shared_ptr<ServerActivity> activity_;
};

}  // namespace server::transport

// The HTTP server of /graphql: GraphQL over HTTP POST and over WebSocket (both subprotocols),
// served by a fixed set of I/O threads. Operations (over POST or WebSocket) run on a bounded set
// of worker threads; a WebSocket subscription holds none while it waits: its event stream wakes
// it, and its responses are made on the workers (a stream that cannot be watched gets a thread
// of its own). Every WebSocket operation counts against max_operations and its connection's
// max_connection_operations.
//
// Every bound is a member of Limits and answered with a clear error: a body or message that is
// too large, request headers or a body that arrive too slowly (408), a connection idle too long,
// a WebSocket that does not initialise in time, JSON nested too deeply, too many operations, too
// much request data held by all connections together (503), too many connections (the one idle
// longest is closed; with none idle, 503).
// Requests must name an allowed host, and requests from web pages (an Origin header) must come from
// local origins; others get 403 (origin.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/context/context.h"
#include "server/graph/generated/executable_schema.h"
#include "server/transport/options.h"

namespace server::transport {

class Listener;
class ServerState;

// Start and Stop are called from the owner's thread; Port and BufferedBytes from any thread
// after Start. Owns the I/O threads (joined by Stop); the workers and the threads of
// subscriptions that wait for events belong to its state and are joined by Stop as well.
class Server {
 public:
  Server(std::shared_ptr<const server::graph::generated::ExecutableSchema> schema, Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds, listens and starts serving. Throws an Error naming the address when that fails.
  void Start();
  // The port being listened on (after Start).
  uint16_t Port() const;
  // The request data being received now, of Limits::max_buffered_bytes (after Start).
  size_t BufferedBytes() const;
  // Orderly stop: stops accepting, closes every WebSocket with "going away", lets running
  // requests finish and answer until ctx ends, then stops every thread (those of requests still
  // running are joined once they end). True when nothing ran any more before ctx ended; when
  // something did, a warning says what. Safe to call twice (the second call answers true).
  bool Stop(const platform::context::Context& ctx);

 private:
  std::shared_ptr<ServerState> state_;   // shared with every session
  std::shared_ptr<Listener> listener_;   // made by Start
  std::vector<std::thread> io_threads_;  // run the I/O context; started by Start
};

}  // namespace server::transport

// The settings of a Server: where it listens, its threads and the bounds it keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server::transport {

struct Limits {
  size_t max_body_bytes = 8 << 20;          // POST body
  size_t max_message_bytes = 8 << 20;       // one WebSocket message
  size_t max_buffered_bytes = 256 << 20;    // request data being received, all connections
  size_t small_request_bytes = 256 << 10;   // a request this small may also use the reserve:
  size_t small_request_reserve = 32 << 20;  // buffered data beyond max_buffered_bytes
  size_t max_json_depth = 64;               // nesting of request JSON
  size_t max_request_values = 100000;       // JSON values of one request (body or message)
  size_t max_parsed_values = 2000000;       // JSON values of the requests being served, together
  size_t small_request_values = 1024;       // a request this small may also use the reserve:
  size_t small_values_reserve = 500000;     // parsed values beyond max_parsed_values
  size_t max_header_fields = 100;           // fields of a request's header section
  size_t min_body_rate = 4 << 10;           // bytes/s a request body arrives at, on average,
  std::chrono::seconds body_rate_grace{5};  // counted from its headers plus this time
  std::chrono::seconds header_timeout{10};  // request headers, from their first byte (from
                                            // connecting for a connection's first request)
  std::chrono::seconds body_timeout{30};    // the rest of a request once its headers arrived
  std::chrono::seconds idle_timeout{60};    // kept-alive HTTP or silent WebSocket connection
  std::chrono::seconds init_timeout{10};    // WebSocket connection_init after the upgrade
  std::chrono::seconds write_timeout{30};   // one write to a client that does not read
  size_t max_connections = 0;               // open at once; 0: from the descriptor limit
  size_t max_operations = 1024;             // WebSocket operations running at once
  size_t max_connection_operations = 64;    // of them, on one connection
  size_t max_queued_requests = 1024;        // POST requests and WebSocket operations waiting
  // Of the heavy queries waiting, those of one connection; the connections with heavy queries
  // waiting take turns on the heavy workers.
  size_t max_queued_heavy_per_connection = 8;

  // The last operation_reserve of max_operations are kept for connections running fewer than
  // reserve_connection_operations.
  size_t operation_reserve = 256;
  size_t reserve_connection_operations = 4;
  // Subscriptions one connection may start: subscription_burst at once, then
  // subscriptions_per_second a second (0: no more).
  size_t subscription_burst = 64;
  size_t subscriptions_per_second = 16;
  // Frames of one WebSocket message, its continuations (empty ones too) included.
  size_t max_message_frames = 2048;
};

struct Options {
  std::string host = "127.0.0.1";  // an IP address
  // Host names (beyond the loopback ones and IP literals) that requests may name in their Host
  // header when host is no loopback address; ignored on loopback (see AllowedHosts).
  std::vector<std::string> allowed_hosts;
  uint16_t port = 0;  // 0: the system picks one (see Server::Port)
  size_t io_threads = 2;
  // Threads that read and prepare requests (WebSocket operations, POST requests of small bodies)
  // and run all but mutations: queries and subscriptions; 0: DefaultWorkers().
  size_t workers = 0;
  // Threads that run mutations, so that submissions waiting (for room in the assembly queue, for
  // their flush) never hold a thread a read needs, and that read and prepare POST requests of
  // large bodies (bulk submissions, whose decoding would hold a read's thread);
  // 0: DefaultBulkWorkers().
  size_t bulk_workers = 0;
  // Threads that run heavy queries (request_cost.h), few so that heavy queries of any number of
  // clients hold neither the workers nor much memory; 0: DefaultHeavyWorkers().
  size_t heavy_workers = 0;
  // POST bodies larger than this are read and prepared by the bulk workers (see bulk_workers):
  // a read is far smaller, a submission of a hundred records larger.
  size_t bulk_body_bytes = 8 << 10;
  std::chrono::seconds keep_alive{10};
  Limits limits;
  // Where the error presenter writes its lines; standard output when empty.
  std::function<void(std::string_view)> error_output;
};

// The workers of a server whose options leave them at 0: one per core the process may run on
// (platform::concurrency::UsableCores), plus 2 for reads that pause (a read repeated after it
// met a change). Mutations wait elsewhere (see DefaultBulkWorkers).
size_t DefaultWorkers();
// The bulk workers of a server whose options leave them at 0: one per core for the work that
// computes, plus 8 for mutations that wait (a submission waiting for room in the assembly queue
// or for its flush).
size_t DefaultBulkWorkers();
// The heavy workers of a server whose options leave them at 0: one per two cores, at least one.
size_t DefaultHeavyWorkers();

}  // namespace server::transport

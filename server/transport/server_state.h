// What the sessions of one server share: its settings, the I/O context their sockets belong to,
// the workers that run GraphQL work, the bounds they keep together and what runs now.
//
// Owned by the Server and shared (by shared_ptr) with every session and every task of a
// session. The members made by the constructor are never replaced. workers and connections are
// made by Server::Start before the first connection is accepted and stay until the state ends;
// ioc is destroyed by Server::Stop once no thread runs it. Thread safety is each member's own:
// ByteBudget, ConnectionTable, ServerActivity, WorkerPool and ThreadGroup are thread-safe, the
// rest is read-only while sessions exist.
#pragma once

#include <memory>
#include <optional>

#include "platform/concurrency/thread_group.h"
#include "platform/concurrency/worker_pool.h"
#include "server/graph/generated/executable_schema.h"
#include "server/transport/beast.h"
#include "server/transport/byte_budget.h"
#include "server/transport/connection_table.h"
#include "server/transport/operation.h"
#include "server/transport/options.h"
#include "server/transport/origin.h"
#include "server/transport/refusal_log.h"
#include "server/transport/server_activity.h"

namespace server::transport {

class ServerState {
 public:
  ServerState(std::shared_ptr<const server::graph::generated::ExecutableSchema> schema_in,
              Options options_in);
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  const std::shared_ptr<const server::graph::generated::ExecutableSchema> schema;
  const Options options;
  const Presenter present;  // writes to options.error_output
  const AllowedHosts hosts;
  std::unique_ptr<net::io_context> ioc = std::make_unique<net::io_context>();
  // Keeps the I/O threads running while no socket waits for anything (a request on a worker,
  // say), so that what the workers post to a connection's strand runs: made by Start, let go by
  // Stop once the workers have stopped.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> io_work;
  ByteBudget buffered;  // request data being received, of all connections
  // The JSON values of the requests being served, counted as they are read (request_json.h).
  ByteBudget parsed_values;
  RefusalLog refusals;  // the log lines of requests refused for a bound of the server
  ServerActivity activity;
  // Reads and prepares WebSocket operations and POST requests of small bodies, and runs all but
  // mutations (options.workers threads, or DefaultWorkers(); at most limits.max_queued_requests
  // waiting). Its threads ask for short time slices (short_slices.h). Made by Start.
  std::unique_ptr<platform::concurrency::WorkerPool> workers;
  // Runs mutations, and reads and prepares POST requests of large bodies (options.bulk_workers
  // threads, or DefaultBulkWorkers(); POST requests queued here keep the bound of
  // limits.max_queued_requests, the mutations of WebSocket operations already admitted by workers
  // may go beyond it). Made by Start; stopped after workers.
  std::unique_ptr<platform::concurrency::WorkerPool> bulk_workers;
  // Runs heavy queries (options.heavy_workers threads, or DefaultHeavyWorkers(); at most
  // limits.max_queued_requests POST requests waiting), at the priority of the bulk workers: a
  // client's heavy queries wait for one another, never hold a worker that ordinary reads need,
  // and only this many build their large answers at once. Made by Start; stopped after workers.
  std::unique_ptr<platform::concurrency::WorkerPool> heavy_workers;
  std::unique_ptr<ConnectionTable> connections;  // made by Start
  // The threads of subscriptions whose events cannot be watched (one each, while it runs);
  // joined by Stop.
  platform::concurrency::ThreadGroup subscription_threads;
};

}  // namespace server::transport

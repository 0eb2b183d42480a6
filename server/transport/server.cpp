#include "server/transport/server.h"

#include <algorithm>
#include <future>
#include <utility>

#include "platform/concurrency/background_priority.h"
#include "platform/concurrency/short_slices.h"
#include "platform/concurrency/thread_name.h"
#include "platform/io/descriptor_limit.h"
#include "platform/log/log.h"
#include "server/transport/beast.h"
#include "server/transport/descriptors.h"
#include "server/transport/listener.h"
#include "server/transport/server_state.h"
#include "server/transport/ws_session.h"

namespace server::transport {

namespace {

// How long a stop waits for clients to answer the close of their WebSockets.
constexpr std::chrono::seconds kCloseGrace{2};

// Runs the I/O loop until it is stopped. A fault that escapes a connection's handler is logged and
// the loop goes on: that connection's work ends with it (its handler is gone), the others go on.
void RunIO(net::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      platform::log::Event(platform::log::Level::kError)
          .Field("error", e.what())
          .Msg("fault while serving a connection; connection dropped");
    }
  }
}

}  // namespace

Server::Server(std::shared_ptr<const server::graph::generated::ExecutableSchema> schema,
               Options options)
    : state_(std::make_shared<ServerState>(std::move(schema), std::move(options))) {}

Server::~Server() {
  auto [ctx, cancel] = platform::context::WithTimeout(platform::context::Context::Background(),
                                                      std::chrono::seconds(5));
  Stop(ctx);
}

void Server::Start() {
  ServerState& state = *state_;
  auto listener = std::make_shared<Listener>(state_);
  listener->Listen();
  listener_ = std::move(listener);
  const size_t workers = state.options.workers > 0 ? state.options.workers : DefaultWorkers();
  // Reads wake to short work and should not wait for a busy thread's slice to end; bulk work
  // keeps the default slices and runs at a lower priority, so that a read waiting for a core gets
  // it ahead of the bulk threads.
  auto short_slices = [] { platform::concurrency::RunInShortSlices(); };
  state.workers = std::make_unique<platform::concurrency::WorkerPool>(
      workers, state.options.limits.max_queued_requests, [short_slices] {
        platform::concurrency::NameThisThread("http-read");
        short_slices();
      });
  const size_t bulk_workers =
      state.options.bulk_workers > 0 ? state.options.bulk_workers : DefaultBulkWorkers();
  state.bulk_workers = std::make_unique<platform::concurrency::WorkerPool>(
      bulk_workers, state.options.limits.max_queued_requests, [] {
        platform::concurrency::NameThisThread("http-bulk");
        platform::concurrency::RunAsBackgroundWork();
      });
  const size_t heavy_workers =
      state.options.heavy_workers > 0 ? state.options.heavy_workers : DefaultHeavyWorkers();
  // Connections take turns on the heavy workers, each with a few requests waiting at most.
  state.heavy_workers = std::make_unique<platform::concurrency::WorkerPool>(
      heavy_workers, state.options.limits.max_queued_requests,
      [] {
        platform::concurrency::NameThisThread("http-heavy");
        platform::concurrency::RunAsBackgroundWork();
      },
      state.options.limits.max_queued_heavy_per_connection);
  size_t max_connections = state.options.limits.max_connections;
  if (max_connections == 0) {
    max_connections = ConnectionsForDescriptors(platform::io::DescriptorLimit());
  }
  state.connections = std::make_unique<ConnectionTable>(max_connections);
  state.io_work.emplace(state.ioc->get_executor());
  listener_->Accept();
  for (size_t i = 0; i < std::max<size_t>(1, state.options.io_threads); ++i) {
    io_threads_.emplace_back([io = state.ioc.get(), short_slices] {
      platform::concurrency::NameThisThread("http-io");
      short_slices();
      RunIO(*io);
    });
  }
}

uint16_t Server::Port() const { return listener_ ? listener_->Port() : 0; }

size_t Server::BufferedBytes() const { return state_->buffered.InUse(); }

bool Server::Stop(const platform::context::Context& ctx) {
  ServerState& state = *state_;
  std::optional<std::vector<std::shared_ptr<WsSession>>> sockets = state.activity.BeginStop();
  if (!sockets) return true;
  if (listener_ && !io_threads_.empty()) {
    std::promise<void> closed;
    net::post(*state.ioc, [&] {
      listener_->Close();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  for (auto& s : *sockets) s->CloseFromOutside(kCloseGoingAway, "server shutting down");
  sockets.reset();
  const ServerActivity::Running running = state.activity.AwaitIdle(ctx);
  if (!running.Idle()) {
    platform::log::Event(platform::log::Level::kWarn)
        .Field("requests", running.requests)
        .Field("websocket_operations", running.ws_operations)
        .Msg("the stop's time ran out while requests were running; waiting for them to end");
  }
  // Clients get a moment to answer the close of their WebSockets.
  state.activity.AwaitSocketsClosed(ctx, kCloseGrace);
  if (state.workers) state.workers->Stop();
  if (state.heavy_workers) state.heavy_workers->Stop();
  // Only now: a prepared mutation may still have been handed over until workers stopped.
  if (state.bulk_workers) state.bulk_workers->Stop();
  // Every connection's context has ended, which ends the subscriptions that hold threads.
  state.subscription_threads.Join();
  // Nothing posts to the strands any more: the I/O threads may end.
  state.io_work.reset();
  state.ioc->stop();
  for (auto& t : io_threads_) t.join();
  io_threads_.clear();
  if (listener_) listener_->Release();
  state.ioc.reset();
  return running.Idle();
}

}  // namespace server::transport

// Serving /graphql over a dispatcher until the process is told to stop.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/context/context.h"
#include "plugin-api/dispatcher/dispatcher.h"
#include "server/stream/entity_stream.h"
#include "server/transport/server.h"

namespace server::cmd::local {

// The dispatcher the resolvers use, and how to let its queued work finish at an orderly stop
// (false when ctx ended with queued work unfinished; absent when there is nothing to wait for).
struct Backend {
  std::shared_ptr<plugin_api::dispatcher::Dispatcher> dispatcher;
  std::function<bool(const platform::context::Context&)> drain;
};

// How long an orderly stop waits for running requests and queued assembly together.
inline constexpr std::chrono::seconds kDrainLimit{30};

// The listen address: the loopback interface unless LISTEN_HOST names another.
std::string ListenHost();

// Builds the resolvers and the executable schema over backend, serves /graphql on host:port (a
// wider host answers to the host names listed in ALLOWED_HOSTS, comma-separated, as well), and
// on SIGTERM, SIGINT or SIGHUP stops accepting, lets running requests and queued assembly finish
// (within kDrainLimit) and returns 0. The three signals must be blocked in every thread before any
// thread starts (BlockStopSignals). A listen failure throws.
int ServeUntilStopped(Backend backend, std::shared_ptr<stream::EntityStreamSubscription> events,
                      const std::string& host, int port,
                      const std::function<void(uint16_t)>& on_listening = nullptr);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every thread it starts later.
void BlockStopSignals();

// While it lives (the start-up before serving: opening the store, finishing the last run's
// plans and queue), a stop signal ends the process at once with status 0, as a kill would: every
// write made so far is in the store, and the next start goes on from there. Once it is gone, the
// signals are left to ServeUntilStopped (one that arrived as it went stays pending for it). The
// signals must be blocked (BlockStopSignals).
class StopDuringStartUp {
 public:
  StopDuringStartUp();
  ~StopDuringStartUp();
  StopDuringStartUp(const StopDuringStartUp&) = delete;
  StopDuringStartUp& operator=(const StopDuringStartUp&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread watch_;
};

}  // namespace server::cmd::local

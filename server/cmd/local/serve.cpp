/*
 * Carries the process from start-up to an orderly stop, taking stop signals by waiting for them in
 * a thread instead of in handlers. With the signals blocked, a watcher thread ends the process at
 * once if one arrives during start-up; destroying the watcher hands them over to the serving
 * function. That function puts the resolvers and schema behind the transport, reports the bound
 * port and sleeps until a signal comes. It then stops the server before draining the backend's
 * queue.
 */
#include "server/cmd/local/serve.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/errors/errors.h"
#include "platform/io/descriptor_limit.h"
#include "platform/log/log.h"
#include "server/graph/generated/executable_schema.h"
#include "server/graph/resolver.h"
#include "server/transport/origin.h"

namespace server::cmd::local {

namespace generated = server::graph::generated;

std::string ListenHost() {
  const char* host = std::getenv("LISTEN_HOST");
  return host != nullptr && *host != '\0' ? host : "127.0.0.1";
}

namespace {

// The signals that stop the server in order: a closed terminal (SIGHUP) as well.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "unknown";
  }
}

}  // namespace

// Blocked signals stay pending until a wait collects them; unblocked, their default action would
// kill the process before either wait saw them.
void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopDuringStartUp::StopDuringStartUp() {
  watch_ = std::thread([this] {
    const sigset_t set = StopSignals();
    // Polled, so that the end of the start-up is seen without a signal of its own.
    constexpr timespec kPoll{.tv_sec = 0, .tv_nsec = 100'000'000};
    // A timeout returns -1 and leads back to the test of done_, so the destructor's join waits
    // about 0.1 seconds at most when no signal comes.
    while (!done_.load()) {
      const int sig = sigtimedwait(&set, nullptr, &kPoll);
      if (sig < 0) continue;
      if (done_.load()) {
        // Serving has begun: the signal is the serving loop's.
        kill(getpid(), sig);
        return;
      }
      platform::log::Event(platform::log::Level::kInfo)
          .Field("signal", SignalName(sig))
          .Msg("stopped during start-up: what is left is finished at the next start");
      // _Exit runs no destructors and need not flush stdio buffers, so output is flushed first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  });
}

StopDuringStartUp::~StopDuringStartUp() {
  done_.store(true);
  watch_.join();
}

int ServeUntilStopped(Backend backend, std::shared_ptr<stream::EntityStreamSubscription> events,
                      const std::string& host, int port,
                      const std::function<void(uint16_t)>& on_listening) {
  // Checked while port is still an int: the cast below would turn 65536 into 0. Port 0 itself
  // passes, which is why server.Port() is what gets reported.
  if (port < 0 || port > 65535) {
    throw platform::errors::Errorf("listen tcp {}:{}: invalid port", host, port);
  }
  generated::Config config;
  config.Resolvers = std::make_shared<server::graph::Resolver>(backend.dispatcher, events);
  // Every call is let through: this server has no authentication.
  config.Directives.HasPrivilege = [](const generated::Context& ctx, const std::any*,
                                      const generated::NextStep& next,
                                      const std::string&) { return next(ctx); };
  std::shared_ptr<generated::ExecutableSchema> schema =
      generated::NewExecutableSchema(std::move(config));

  transport::Options options;
  options.host = host;
  options.port = static_cast<uint16_t>(port);
  if (const char* names = std::getenv("ALLOWED_HOSTS")) {
    options.allowed_hosts = transport::ParseHostNames(names);
  }
  // As many connections as the system lets this process have (less a reserve).
  platform::io::RaiseDescriptorLimit();
  transport::Server server(schema, options);
  server.Start();
  platform::log::Event(platform::log::Level::kInfo)
      .Field("address", host)
      .Field("port", server.Port())
      .Msg("serving /graphql");
  if (on_listening) on_listening(server.Port());

  sigset_t set = StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
  platform::log::Event(platform::log::Level::kInfo)
      .Field("signal", SignalName(sig))
      .Msg("stopping: no new connections; finishing running requests and queued assembly");

  // One deadline covers both steps: if Stop takes 20 of the 30 seconds, drain has 10 left. Running
  // out is only logged, and the result is still 0.
  auto [ctx, cancel] =
      platform::context::WithTimeout(platform::context::Context::Background(), kDrainLimit);
  server.Stop(ctx);
  if (backend.drain && !backend.drain(ctx)) {
    platform::log::Event(platform::log::Level::kWarn)
        .Msg("stopped before all queued assembly finished");
  }
  return 0;
}

}  // namespace server::cmd::local

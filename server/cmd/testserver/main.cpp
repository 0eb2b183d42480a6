// testserver PORT: serves /graphql like the server program, over the in-memory test dispatcher,
// prints "listening on PORT" once it accepts connections and "assembled N records" at its end. The
// environment variable ASSEMBLY_DELAY_MS makes every assembly wait that long first.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/cmd/local/args.h"
#include "server/cmd/local/serve.h"
#include "server/graph/generated/executable_schema.h"
#include "server/testing/fake_dispatcher.h"

int main(int argc, char** argv) {
  using namespace server::cmd::local;
  BlockStopSignals();
  server::graph::generated::ParsedSchema();
  platform::log::ConfigureFromEnvironment();
  try {
    if (argc < 2) throw platform::errors::Error("usage: testserver PORT");
    Args args = ParseArgs({argv[0], argv[1], "-"});
    auto events = server::stream::NewEntityStreamSubscription();
    auto fake = std::make_shared<server::testing::FakeDispatcher>(events);
    if (const char* delay = std::getenv("ASSEMBLY_DELAY_MS")) {
      fake->SetAssemblyDelay(std::chrono::milliseconds(std::atoi(delay)));
    }
    Backend backend{fake,
                    [fake](const platform::context::Context& ctx) { return fake->Drain(ctx); }};
    int status = ServeUntilStopped(backend, events, ListenHost(), args.port, [](uint16_t port) {
      std::printf("listening on %u\n", port);
      std::fflush(stdout);
    });
    std::printf("assembled %lld records\n", static_cast<long long>(fake->AssembledRecords()));
    return status;
  } catch (const platform::errors::Error& e) {
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    return 1;
  }
}

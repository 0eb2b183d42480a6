// The server program: local PORT RULES.json [STORE_DIR [RECORDS_ELSEWHERE]].
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ozt/engine.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/cmd/local/args.h"
#include "server/cmd/local/dispatcher.h"
#include "server/cmd/local/serve.h"
#include "server/graph/generated/executable_schema.h"

namespace {

using namespace server::cmd::local;

int Run(const std::vector<std::string>& argv) {
  Args args = ParseArgs(argv);
  std::optional<StopDuringStartUp> starting(std::in_place);
  std::ifstream rules(args.rules_path, std::ios::binary);
  if (!rules) {
    throw platform::errors::Errorf("open {}: no such file or not readable", args.rules_path);
  }
  std::shared_ptr<const ozt::Engine> engine =
      ozt::NewEngine(platform::context::Context::Background(), rules);
  auto events = server::stream::NewEntityStreamSubscription();
  Core core = NewDispatcher(engine, events, args);
  starting.reset();
  return ServeUntilStopped(core.backend, events, ListenHost(), args.port);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that only the serving loop receives them.
  BlockStopSignals();
  // A broken schema ends the process before anything else happens.
  server::graph::generated::ParsedSchema();
  platform::log::ConfigureFromEnvironment();
  // The count of records held elsewhere is the fourth argument; a variable of its name, set by
  // someone who took it for one, would otherwise go unnoticed.
  if (std::getenv("RECORDS_ELSEWHERE") != nullptr) {
    platform::log::Warn(
        "the environment variable RECORDS_ELSEWHERE is not read: the records held elsewhere are "
        "the fourth argument (local PORT RULES.json STORE_DIR RECORDS_ELSEWHERE)");
  }
  try {
    return Run(std::vector<std::string>(argv, argv + argc));
  } catch (const platform::errors::Error& e) {
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    return 1;
  }
}

// The executable schema: the server's GraphQL schema bound to the application's resolvers.
//
// The schema is the runtime's prelude followed by the ten embedded schema files (sources()), parsed
// once (ParsedSchema()); the program's entry calls ParsedSchema() first thing at start, so a broken
// schema ends the process before anything else happens. Exec runs one operation: queries answer a
// first response and then one per deferred group, mutations one response, subscriptions one
// response per event until the event queue ends.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "platform/graphql/document_cache.h"
#include "platform/graphql/execution/execute.h"
#include "platform/graphql/type/build_schema.h"
#include "platform/graphql/type/schema.h"
#include "server/graph/generated/resolvers.h"
#include "server/graph/generated/response.h"

namespace server::graph::generated {

// The embedded schema files, in source order, each named "../../schema-person/<file>".
const std::vector<platform::graphql::type::SchemaSource>& sources();

// Builds a schema from the prelude and the given sources. A schema that does not parse or validate
// ends the process with the error's text, which names the source and line.
platform::graphql::type::Schema LoadSchema(
    const std::vector<platform::graphql::type::SchemaSource>& sources);

// The schema parsed from the prelude and sources() by LoadSchema; parsed on first use. A schema
// that does not parse or validate ends the process with the error's text, which names the source
// and line.
const platform::graphql::type::Schema& ParsedSchema();

struct Config {
  // A schema given by the application; null serves ParsedSchema().
  const platform::graphql::type::Schema* Schema = nullptr;
  std::shared_ptr<ResolverRoot> Resolvers;
  DirectiveRoot Directives;
  ComplexityRoot Complexity;
};

// Answers the next response of an operation, or nullopt when the operation has no more.
using ResponseHandler = std::function<std::optional<Response>(const Context& ctx)>;

// Placed in the context of Exec (under &kSubscriptionWatchKey) by a caller that would rather not
// give a subscription a thread that waits for events. When the subscription's event queue can
// be watched, Exec hands it wake (called when an event arrives or the stream ends) and sets
// ready, which tells whether the handler would answer at once; otherwise ready stays empty. The
// caller takes ready out of the watch (it holds the queue, which holds the context).
struct SubscriptionWatch {
  std::function<void()> wake;
  mutable std::function<bool()> ready;
};
inline constexpr char kSubscriptionWatchKey = 0;

class ExecutableSchema {
 public:
  // workers bounds the threads that resolve fields concurrently (0: everything on the caller).
  ExecutableSchema(Config config, size_t workers);

  const platform::graphql::type::Schema& Schema() const;

  // The documents of requests that parsed and validated against Schema() under the default
  // limits, by query text (platform::graphql::Prepare); shared by everything serving this schema.
  platform::graphql::DocumentCache& Documents() const;

  // The cost of a field from the configured cost functions: (cost, true), or (0, false) when the
  // field is unknown or has no cost function.
  std::pair<int, bool> Complexity(const Context& ctx, std::string_view type_name,
                                  std::string_view field_name, int child_complexity,
                                  const nlohmann::json& raw_arguments) const;

  // Starts the operation that ctx carries (platform::graphql::execution::WithOperationContext).
  // options carry the application's error presenter, recovery and middleware; the executor's own
  // task pool replaces options.run_tasks, and response bounds left at 0 become those of limits.h.
  // A mutation whose submissions pass the record bounds of limits.h, or a query whose cost passes
  // a bound of limits.h (request_cost.h), is refused whole before any of its fields runs; a heavy
  // query resolves its fields one after another on the calling thread. A mutation's fields run
  // under one DeferredFlush (platform/context/deferred_flush.h), run after the last field and
  // before the response is answered; when it fails, the response holds only that error, with null
  // data.
  ResponseHandler Exec(const Context& ctx,
                       platform::graphql::execution::ExecuteOptions options = {}) const;

  struct State;

 private:
  std::shared_ptr<const State> state_;
};

// The default worker count: the machine's hardware threads, at least 4.
std::shared_ptr<ExecutableSchema> NewExecutableSchema(Config config);

}  // namespace server::graph::generated

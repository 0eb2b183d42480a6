/*
 * Builds the state the sessions share, turning the limits of the options into byte budgets and
 * operation counts; the worker pools and the connection table stay null here.
 */
#include "server/transport/server_state.h"

#include <utility>

#include "server/transport/present.h"

namespace server::transport {

// Members are initialised in the order the class declares them, so options is ready for those
// after it. They must read options, not options_in, which has been moved from by then.
ServerState::ServerState(
    std::shared_ptr<const server::graph::generated::ExecutableSchema> schema_in, Options options_in)
    : schema(std::move(schema_in)),
      options(std::move(options_in)),
      present([out = options.error_output](GraphQLError e) { return PresentError(e, out); }),
      hosts(options.host, options.allowed_hosts),
      buffered(options.limits.max_buffered_bytes, options.limits.small_request_reserve,
               options.limits.small_request_bytes),
      parsed_values(options.limits.max_parsed_values, options.limits.small_values_reserve,
                    options.limits.small_request_values),
      activity(options.limits.max_operations, options.limits.operation_reserve,
               options.limits.reserve_connection_operations) {}

}  // namespace server::transport

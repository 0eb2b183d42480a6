// One GraphQL operation as the transports run it: the request read from JSON with bounded
// nesting, parsed and validated against the served schema, then executed; every response is
// encoded with the error presenter applied to each of its errors.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.h"
#include "platform/context/work_meter.h"
#include "platform/graphql/execution/execute.h"
#include "platform/graphql/graphql.h"
#include "server/graph/generated/executable_schema.h"

namespace server::transport {

using platform::context::Context;
using platform::graphql::language::GraphQLError;
using Presenter = std::function<GraphQLError(GraphQLError)>;

// The request members of a POST body or a subscribe payload: "query" (a string), optional
// "operationName" (string or null) and "variables" (object or null). Throws an Error naming the
// member of the wrong kind. The query and variables are taken over without copying them.
platform::graphql::Request RequestFromJSON(nlohmann::ordered_json&& payload);

// The errors of one operation that go through the server's presenter (which writes each to the
// log as a line): the first kPresentedErrors. The further ones go to the client as they are, and
// once the operation is over one more line tells how many were not written, so a request that
// fails in a thousand places writes a bounded number of lines.
inline constexpr size_t kPresentedErrors = 10;

// Presents through present the first kPresentedErrors errors of whatever holds its result (it
// may be called from any thread); when the last copy of the result ends, presents one error
// telling how many errors were left out, if any were. Errors met once quiet (when given) has
// passed its bound are neither presented nor counted: they belong to a run that is dropped.
Presenter BoundPresenter(Presenter present,
                         std::shared_ptr<const platform::context::WorkMeter> quiet = nullptr);

// An operation ready to deliver its responses.
class Operation {
 public:
  // Prepares the request and starts the operation on ctx. defer false resolves @defer fragments in
  // place (for transports that deliver one response). The request's variables are taken over as
  // they are coerced: a caller done with its request hands it over (std::move) uncopied. Its
  // errors are presented through BoundPresenter(present). A query that IsHeavyWhenMetered
  // (request_cost.h) finds heavy is heavy from the start; any other query is not heavy yet, and
  // the work of its reads is metered as it runs (see Next). The schema outlives the operation.
  Operation(const server::graph::generated::ExecutableSchema& schema,
            platform::graphql::Request request, const Context& ctx, Presenter present, bool defer);

  // The request's parse and validation errors, already presented; empty when it runs.
  const std::vector<GraphQLError>& RequestErrors() const { return request_errors_; }
  bool IsSubscription() const { return subscription_; }
  bool IsMutation() const { return mutation_; }
  // True for a query heavy enough to run in the lane of heavy reads (request_cost.h), and for a
  // metered one that Next moved there.
  bool IsHeavy() const { return heavy_; }

  // The next encoded response, or nullopt when the operation has no more. A response that
  // cannot be encoded is replaced by one holding the recovered error and null data; then
  // *failed is set and the operation should end.
  //
  // A metered query moves to the lane of heavy reads (IsHeavy() turns true) in one of two ways:
  // - its reads pass kHeavyQueryWork (limits.h) before its first response is ready: that run
  //   ends, its response and errors are dropped unseen, Next answers nullopt, and the next call
  //   runs it again from its start, unmetered;
  // - its first response is ready within the bound and announces deferred groups (hasNext): Next
  //   answers that response, and the groups follow unmetered, where the caller runs the calls
  //   after it. Once a response went out, the query cannot start over without sending it twice,
  //   so the meter no longer bounds it; its deferred reads, whose work is not known, are heavy
  //   work then.
  // A caller that sees IsHeavy() turn true across a call makes the further calls in that lane.
  std::optional<std::string> Next(const Context& ctx, bool* failed = nullptr);

  // A response holding only errors and null data.
  static std::string ErrorResponse(const std::vector<GraphQLError>& errors);

 private:
  const server::graph::generated::ExecutableSchema& schema_;
  std::shared_ptr<platform::context::WorkMeter> meter_;  // while a metered run may still move
  Presenter present_;
  Presenter server_present_;  // the presenter given, while the operation may still move
  std::vector<GraphQLError> request_errors_;
  bool subscription_ = false;
  bool mutation_ = false;
  bool heavy_ = false;
  // What the operation runs from, kept to run it again once it moved.
  std::optional<Context> exec_ctx_;
  platform::graphql::execution::ExecuteOptions options_;
  server::graph::generated::ResponseHandler next_;
};

}  // namespace server::transport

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
#include "platform/graphql/graphql.h"
#include "server/graph/generated/executable_schema.h"

namespace server::transport {

using platform::context::Context;
using platform::graphql::language::GraphQLError;
using Presenter = std::function<GraphQLError(GraphQLError)>;

// Reads JSON text of outside origin: at most max_depth nested arrays and objects, valid UTF-8;
// objects keep the client's member order. Throws an Error with the reader's message.
nlohmann::ordered_json ReadJSON(std::string_view text, size_t max_depth);

// The request members of a POST body or a subscribe payload: "query" (a string), optional
// "operationName" (string or null) and "variables" (object or null). Throws an Error naming the
// member of the wrong kind. The second form takes the variables over without copying them.
platform::graphql::Request RequestFromJSON(const nlohmann::json& payload);
platform::graphql::Request RequestFromJSON(nlohmann::ordered_json&& payload);

// An operation ready to deliver its responses.
class Operation {
 public:
  // Prepares the request and starts the operation on ctx. defer false resolves @defer fragments in
  // place (for transports that deliver one response). The request's variables are taken over as
  // they are coerced: a caller done with its request hands it over (std::move) uncopied.
  Operation(const server::graph::generated::ExecutableSchema& schema,
            platform::graphql::Request request, const Context& ctx, Presenter present, bool defer);

  // The request's parse and validation errors, already presented; empty when it runs.
  const std::vector<GraphQLError>& RequestErrors() const { return request_errors_; }
  bool IsSubscription() const { return subscription_; }
  bool IsMutation() const { return mutation_; }
  // True for a query heavy enough to run in the lane of heavy reads (request_cost.h).
  bool IsHeavy() const { return heavy_; }

  // The next encoded response, or nullopt when the operation has no more. A response that
  // cannot be encoded is replaced by one holding the recovered error and null data; then
  // *failed is set and the operation should end.
  std::optional<std::string> Next(const Context& ctx, bool* failed = nullptr);

  // A response holding only errors and null data.
  static std::string ErrorResponse(const std::vector<GraphQLError>& errors);

 private:
  Presenter present_;
  std::vector<GraphQLError> request_errors_;
  bool subscription_ = false;
  bool mutation_ = false;
  bool heavy_ = false;
  server::graph::generated::ResponseHandler next_;
};

}  // namespace server::transport

#include "server/transport/operation.h"

#include <cstdio>
#include <type_traits>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/graphql/execution/operation.h"
#include "platform/json/json.h"
#include "server/graph/generated/request_cost.h"
#include "server/graph/generated/response.h"

namespace server::transport {
namespace {

namespace execution = platform::graphql::execution;

// Payload is a JSON object of either kind; its query and variables are moved out of a mutable one.
template <typename Payload>
platform::graphql::Request ReadRequest(Payload& payload) {
  if (!payload.is_object()) throw platform::errors::Error("the request must be a JSON object");
  platform::graphql::Request request;
  auto query = payload.find("query");
  if (query == payload.end() || !query->is_string()) {
    throw platform::errors::Error("the request member \"query\" must be a string");
  }
  if constexpr (std::is_const_v<Payload>) {
    request.query = query->template get<std::string>();
  } else {
    request.query = std::move(query->template get_ref<std::string&>());
  }
  if (auto name = payload.find("operationName"); name != payload.end() && !name->is_null()) {
    if (!name->is_string()) {
      throw platform::errors::Error("the request member \"operationName\" must be a string");
    }
    request.operation_name = name->template get<std::string>();
  }
  if (auto vars = payload.find("variables"); vars != payload.end() && !vars->is_null()) {
    if (!vars->is_object()) {
      throw platform::errors::Error("the request member \"variables\" must be an object");
    }
    if constexpr (std::is_const_v<Payload>) {
      request.variables = *vars;
    } else {
      request.variables = std::move(*vars);
    }
  }
  return request;
}

}  // namespace

nlohmann::ordered_json ReadJSON(std::string_view text, size_t max_depth) {
  return platform::json::ParseOrdered(text, {.max_depth = max_depth});
}

platform::graphql::Request RequestFromJSON(const nlohmann::json& payload) {
  return ReadRequest(payload);
}

platform::graphql::Request RequestFromJSON(nlohmann::ordered_json&& payload) {
  return ReadRequest(payload);
}

Operation::Operation(const server::graph::generated::ExecutableSchema& schema,
                     platform::graphql::Request request, const Context& ctx, Presenter present,
                     bool defer)
    : present_(std::move(present)) {
  platform::graphql::Prepared prepared =
      platform::graphql::Prepare(schema.Schema(), std::move(request), {}, &schema.Documents());
  if (!prepared.operation) {
    for (GraphQLError& e : prepared.errors) request_errors_.push_back(present_(std::move(e)));
    if (request_errors_.empty())
      request_errors_.push_back(present_({"invalid request", {}, {}, {}}));
    return;
  }
  const platform::graphql::language::OperationType type = prepared.operation->operation->operation;
  subscription_ = type == platform::graphql::language::OperationType::kSubscription;
  mutation_ = type == platform::graphql::language::OperationType::kMutation;
  if (type == platform::graphql::language::OperationType::kQuery) {
    // A query refused for its cost is answered at once, wherever it runs.
    const server::graph::generated::QueryCost cost =
        server::graph::generated::CostOf(*prepared.operation);
    heavy_ =
        !server::graph::generated::CostBoundPassed(cost) && server::graph::generated::IsHeavy(cost);
  }
  execution::ExecuteOptions options;
  options.present_error = present_;
  options.defer = defer;
  next_ = schema.Exec(execution::WithOperationContext(ctx, prepared.operation), options);
}

std::optional<std::string> Operation::Next(const Context& ctx, bool* failed) {
  if (!next_) return std::nullopt;
  std::optional<server::graph::generated::Response> response = next_(ctx);
  if (!response) return std::nullopt;
  try {
    return server::graph::generated::EncodeResponse(*response, present_);
  } catch (const std::exception& e) {
    // A value that JSON cannot carry was met while writing: the response is abandoned, and the
    // fault is recovered as any fault of a resolver is.
    std::fprintf(stderr, "%s\n\n", e.what());
    if (failed) *failed = true;
    return ErrorResponse({present_({"internal system error", {}, {}, {}})});
  }
}

std::string Operation::ErrorResponse(const std::vector<GraphQLError>& errors) {
  std::string out = "{\"errors\":[";
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ',';
    out += errors[i].ToJson().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += "],\"data\":null}";
  return out;
}

}  // namespace server::transport

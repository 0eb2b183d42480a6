#include "server/transport/operation.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/graphql/execution/operation.h"
#include "server/graph/generated/limits.h"
#include "server/graph/generated/request_cost.h"
#include "server/graph/generated/response.h"

namespace server::transport {
namespace {

namespace execution = platform::graphql::execution;

// Takes the query and variables out of payload (moved, not copied).
platform::graphql::Request ReadRequest(nlohmann::ordered_json& payload) {
  if (!payload.is_object()) throw platform::errors::Error("the request must be a JSON object");
  platform::graphql::Request request;
  auto query = payload.find("query");
  if (query == payload.end() || !query->is_string()) {
    throw platform::errors::Error("the request member \"query\" must be a string");
  }
  request.query = std::move(query->get_ref<std::string&>());
  if (auto name = payload.find("operationName"); name != payload.end() && !name->is_null()) {
    if (!name->is_string()) {
      throw platform::errors::Error("the request member \"operationName\" must be a string");
    }
    request.operation_name = name->get<std::string>();
  }
  if (auto vars = payload.find("variables"); vars != payload.end() && !vars->is_null()) {
    if (!vars->is_object()) {
      throw platform::errors::Error("the request member \"variables\" must be an object");
    }
    request.variables = std::move(*vars);
  }
  return request;
}

// Counts the errors presented for one operation; the summary is written as it ends.
class PresentedErrors {
 public:
  PresentedErrors(Presenter present, std::shared_ptr<const platform::context::WorkMeter> quiet)
      : present_(std::move(present)), quiet_(std::move(quiet)) {}
  PresentedErrors(const PresentedErrors&) = delete;
  PresentedErrors& operator=(const PresentedErrors&) = delete;
  ~PresentedErrors() {
    const size_t seen = seen_.load();
    if (seen <= kPresentedErrors) return;
    present_({fmt::format("{} more errors of this request were not written to the log",
                          seen - kPresentedErrors),
              {},
              {},
              {}});
  }

  GraphQLError Present(GraphQLError e) {
    if (quiet_ && quiet_->Passed()) return e;
    if (seen_.fetch_add(1) >= kPresentedErrors) return e;
    return present_(std::move(e));
  }

 private:
  const Presenter present_;
  const std::shared_ptr<const platform::context::WorkMeter> quiet_;
  std::atomic<size_t> seen_{0};
};

}  // namespace

Presenter BoundPresenter(Presenter present,
                         std::shared_ptr<const platform::context::WorkMeter> quiet) {
  auto errors = std::make_shared<PresentedErrors>(std::move(present), std::move(quiet));
  return [errors](GraphQLError e) { return errors->Present(std::move(e)); };
}

platform::graphql::Request RequestFromJSON(nlohmann::ordered_json&& payload) {
  return ReadRequest(payload);
}

Operation::Operation(const server::graph::generated::ExecutableSchema& schema,
                     platform::graphql::Request request, const Context& ctx, Presenter present,
                     bool defer)
    : schema_(schema) {
  platform::graphql::Prepared prepared =
      platform::graphql::Prepare(schema.Schema(), std::move(request), {}, &schema.Documents());
  if (!prepared.operation) {
    present_ = BoundPresenter(std::move(present));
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
    if (!server::graph::generated::CostBoundPassed(cost)) {
      if (server::graph::generated::IsHeavyWhenMetered(cost)) {
        heavy_ = true;
      } else {
        // Its searches may match five entities or twenty thousand: its reads tell what they do.
        meter_ = std::make_shared<platform::context::WorkMeter>(
            server::graph::generated::kHeavyQueryWork);
      }
    }
  }
  present_ = BoundPresenter(present, meter_);
  if (meter_) server_present_ = std::move(present);
  options_.present_error = present_;
  options_.defer = defer;
  exec_ctx_ = execution::WithOperationContext(ctx, prepared.operation);
  next_ = schema.Exec(*exec_ctx_, options_);
}

std::optional<std::string> Operation::Next(const Context& ctx, bool* failed) {
  if (!next_) return std::nullopt;
  std::optional<server::graph::generated::Response> response =
      meter_ ? next_(platform::context::WithWorkMeter(ctx, meter_)) : next_(ctx);
  if (meter_ && meter_->Passed()) {
    // Its reads do more than the ordinary lane runs: the rest runs again from the start, heavy.
    meter_ = nullptr;
    heavy_ = true;
    present_ = BoundPresenter(std::move(server_present_));
    options_.present_error = present_;
    next_ = schema_.Exec(*exec_ctx_, options_);
    return std::nullopt;
  }
  if (meter_) {
    // The first response is ready within the bound and goes out: from here on the query cannot
    // start over. Its deferred groups resolve on the context of this call, so the meter stays
    // with them, counting only.
    meter_->Unbind();
    meter_ = nullptr;
    server_present_ = nullptr;
    if (response && response->has_next.value_or(false)) heavy_ = true;
  }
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

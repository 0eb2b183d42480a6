#include "server/transport/post_request.h"

#include <optional>
#include <string>

#include "platform/errors/errors.h"
#include "server/transport/http_answer.h"
#include "server/transport/operation.h"
#include "server/transport/server_state.h"

namespace server::transport {

std::shared_ptr<HttpResponse> AnswerPost(const ServerState& state, const HttpRequest& req) {
  auto answer = [&](http::status status, std::string body) {
    auto res = MakeResponse(status, req.version(), std::move(body), "application/json");
    SetCORS(*res, req);
    return res;
  };
  platform::graphql::Request request;
  try {
    request = RequestFromJSON(ReadJSON(req.body(), state.options.limits.max_json_depth));
  } catch (const platform::errors::Error& e) {
    return answer(http::status::bad_request,
                  ErrorBody("json request body could not be decoded: " + e.Text()));
  }
  auto [ctx, cancel] = platform::context::WithCancel(platform::context::Context::Background());
  // Over POST only one response is written, so deferred fragments are resolved in place.
  Operation op(*state.schema, request, ctx, state.present, /*defer=*/false);
  if (!op.RequestErrors().empty()) {
    return answer(http::status::unprocessable_entity, Operation::ErrorResponse(op.RequestErrors()));
  }
  if (op.IsSubscription()) {
    cancel();
    return answer(http::status::bad_request,
                  ErrorBody("subscriptions are served over WebSocket only"));
  }
  bool failed = false;
  std::optional<std::string> body = op.Next(ctx, &failed);
  cancel();
  return answer(failed ? http::status::unprocessable_entity : http::status::ok,
                body ? std::move(*body) : ErrorBody("the operation answered nothing"));
}

}  // namespace server::transport

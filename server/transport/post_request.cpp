/*
 * Serves one POST request in two stages. The constructor reads the body and prepares the
 * operation, and sets answer_ when the outcome is settled without running it. Otherwise Answer
 * runs it; a null result asks the caller to call Answer again in the heavy lane.
 */
#include "server/transport/post_request.h"

#include <string>
#include <utility>

#include "platform/errors/errors.h"
#include "server/transport/http_answer.h"
#include "server/transport/request_json.h"
#include "server/transport/server_state.h"

namespace server::transport {

PostRequest::PostRequest(ServerState& state, const HttpRequest& req)
    : req_(req), values_(&state.parsed_values), ctx_(platform::context::Context::Background()) {
  RequestJson json = ReadRequestJson(req.body(), state.options.limits, &values_);
  if (json.outcome == RequestJson::Outcome::kBusy) {
    // The load of all requests together causes this refusal, so it is logged and answered with 503
    // rather than 400.
    state.refusals.Note(RefusalLog::Kind::kParsedValues,
                        "request refused: the requests being served hold too many values",
                        state.options.limits.max_parsed_values);
    answer_ = Respond(http::status::service_unavailable, ErrorBody(json.error));
    return;
  }
  platform::graphql::Request request;
  std::string error = std::move(json.error);
  if (json.outcome == RequestJson::Outcome::kRead) {
    try {
      request = RequestFromJSON(std::move(json.value));
    } catch (const platform::errors::Error& e) {
      error = e.Text();
    }
  }
  // An error text from either the reading or RequestFromJSON ends the request here.
  if (!error.empty()) {
    answer_ = Respond(http::status::bad_request,
                      ErrorBody("json request body could not be decoded: " + error));
    return;
  }
  // Replaces the background context before the operation starts on it, so that cancel_ reaches the
  // operation.
  std::tie(ctx_, cancel_) = platform::context::WithCancel(platform::context::Context::Background());
  // Over POST only one response is written, so deferred fragments are resolved in place.
  op_.emplace(*state.schema, std::move(request), ctx_, state.present, /*defer=*/false);
  if (!op_->RequestErrors().empty()) {
    answer_ =
        Respond(http::status::unprocessable_entity, Operation::ErrorResponse(op_->RequestErrors()));
  } else if (op_->IsSubscription()) {
    answer_ = Respond(http::status::bad_request,
                      ErrorBody("subscriptions are served over WebSocket only"));
  }
}

PostRequest::~PostRequest() {
  cancel_();
  // Comes after the cancel, so the context has ended before the operation is destroyed.
  op_.reset();
}

std::shared_ptr<HttpResponse> PostRequest::Answer() {
  if (answer_) return std::move(answer_);
  bool failed = false;
  // Read before Next, which may turn it true. Only that change together with no body means a
  // rerun; no body without it is answered with an error text.
  const bool heavy = op_->IsHeavy();
  std::optional<std::string> body = op_->Next(ctx_, &failed);
  if (!body && !heavy && op_->IsHeavy()) return nullptr;  // to be run again, heavy
  return Respond(failed ? http::status::unprocessable_entity : http::status::ok,
                 body ? std::move(*body) : ErrorBody("the operation answered nothing"));
}

std::shared_ptr<HttpResponse> PostRequest::Respond(http::status status, std::string body) const {
  auto res = MakeResponse(status, req_.version(), std::move(body), "application/json");
  SetCORS(*res, req_);
  return res;
}

}  // namespace server::transport

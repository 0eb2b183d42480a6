// One GraphQL request over HTTP POST, run to its one response.
#pragma once

#include <memory>

#include "server/transport/beast.h"

namespace server::transport {

class ServerState;

// Runs the request on the calling thread (a worker) and answers it: 200 with the response, 400
// for a body that is no request or asks for a subscription, 422 when the operation is refused
// or fails. A fault escapes as an exception.
std::shared_ptr<HttpResponse> AnswerPost(const ServerState& state, const HttpRequest& req);

}  // namespace server::transport

// One GraphQL request over HTTP POST, run to its one response: read and prepared first, then
// run, possibly on another thread (a mutation goes to the bulk workers).
#pragma once

#include <memory>
#include <optional>

#include "platform/context/context.h"
#include "platform/graphql/graphql.h"
#include "server/transport/beast.h"
#include "server/transport/budget_lease.h"
#include "server/transport/operation.h"

namespace server::transport {

class ServerState;

// A request read from its body and prepared. Keeps references to the state and the request,
// which must outlive it. Not thread-safe: one thread at a time uses it.
class PostRequest {
 public:
  // Reads the body and prepares the operation (parse, validation, variables). A request that
  // ends there has its answer already: 400 for a body that is no request (or holds more values
  // than a request may) or asks for a subscription, 503 when the requests being served hold too
  // many values already, 422 for request errors. A fault escapes as an exception.
  PostRequest(ServerState& state, const HttpRequest& req);
  ~PostRequest();
  PostRequest(const PostRequest&) = delete;
  PostRequest& operator=(const PostRequest&) = delete;

  // True when the request is a mutation that still has to run.
  bool IsMutation() const { return !answer_ && op_ && op_->IsMutation(); }
  // True when the request is a heavy query that still has to run.
  bool IsHeavy() const { return !answer_ && op_ && op_->IsHeavy(); }

  // The answer: the one of preparation, or else the operation run now on the calling thread,
  // 200 with the response or 422 when it fails. A fault escapes as an exception. Called once,
  // but for a query that turned out heavy as it ran (Operation::Next): then the answer is null,
  // IsHeavy() is true and Answer is called again, in the lane of heavy reads.
  std::shared_ptr<HttpResponse> Answer();

 private:
  std::shared_ptr<HttpResponse> Respond(http::status status, std::string body) const;

  const HttpRequest& req_;
  // The body's values, of the server's budget of parsed values: held while the request lives,
  // since its variables are made into the operation's.
  BudgetLease values_;
  platform::context::Context ctx_;
  platform::context::CancelFunc cancel_;
  std::optional<Operation> op_;
  std::shared_ptr<HttpResponse> answer_;  // set when preparation already answered
};

}  // namespace server::transport

// One HTTP connection of the server: reads requests one after another. Between requests it is
// idle (waiting for the first byte of the next one, at most idle_timeout); the headers must then
// arrive within header_timeout (every byte of them counted, at most max_header_fields fields,
// else 431) and a POST body within body_timeout and at min_body_rate on average after
// body_rate_grace, else 408. A POST body is charged to the budget of buffered request data as
// its bytes arrive, and refused (503) when the budget has no room for them. A POST request runs on
// the server's workers, a mutation on its bulk workers (503 when too many wait); an upgrade hands
// the connection, and its entry in the connection table, to a WsSession.
//
// Threads: every member is touched only by handlers on the connection's strand, except while a
// POST request runs on a worker: the strand then has no operation on the socket, and the worker
// writes the response to it (as far as the socket takes it without waiting) before it posts the
// rest back to the strand. No lock is held by the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/concurrency/worker_pool.h"
#include "server/transport/beast.h"
#include "server/transport/budget_lease.h"
#include "server/transport/connection_table.h"

namespace server::transport {

class PostRequest;
class ServerState;

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<ServerState> state);
  ~HttpSession() override;
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // Serves the connection entered in the connection table as id.
  void Run(ConnectionTable::Id id);
  // Answers a connection the table had no room for with 503 and closes it.
  void Refuse();
  void CloseIfIdle() override;

 private:
  void AwaitRequest();
  void OnReadable(beast::error_code ec);
  // Parses the header bytes buffered, reading more until the header section is complete or a
  // bound is passed; then OnHeader.
  void ReadHeader();
  void OnHeaderRead(beast::error_code ec);
  void HeaderTimeout();
  void OnHeader(beast::error_code ec);
  // Answers a header read that failed other than by its timeout: a body or header over its
  // limit, a malformed request, or a closed stream (ended without an answer).
  void OnHeaderFailure(beast::error_code ec);
  // Reads the body of a JSON POST (OnBody), after a 100 Continue when the client waits for one.
  void ReadBody(const HttpRequest& req, bool has_body);
  // Reads the body part by part, charging the budget of buffered request data with what arrived;
  // 503 when it has no room for it.
  void ReadBodyPart();
  void OnBodyPart(beast::error_code ec, size_t used);
  // Arms the deadline of the body: the sooner of body_timeout and the time its bytes so far may
  // take at min_body_rate after body_rate_grace.
  void ArmBody();
  void OnBody(beast::error_code ec);
  // Answers 503 for want of room in the budget of buffered request data, and closes.
  void TooMuchData();
  // The pools of the server: the workers, which answer reads, the bulk workers, which run
  // mutations, and the heavy workers, which answer heavy queries.
  enum class Pool { kReads, kBulk, kHeavy };
  platform::concurrency::WorkerPool& PoolOf(Pool pool) const;
  // Queues the request's preparation on the pool on; it then runs there or on the pool of its
  // kind. False when the pool's queue is full.
  bool Prepare(const std::shared_ptr<HttpRequest>& request, Pool on);
  // On a worker of the pool on: the answer of the prepared request when it runs there, else null
  // once it is queued on the pool of its kind (the answer of a full queue when it cannot be). A
  // read that turns out heavy as it runs is queued on the heavy workers.
  std::shared_ptr<HttpResponse> RunOn(const std::shared_ptr<HttpRequest>& request,
                                      const std::shared_ptr<PostRequest>& post, Pool on);
  // On a worker: writes the response answer makes (500 when it throws) as far as the socket takes
  // it at once, the rest on the strand; nothing when answer makes none (the request went on to
  // the other pool and is answered there).
  void Respond(const HttpRequest& request,
               const std::function<std::shared_ptr<HttpResponse>()>& answer);
  using ResponseSerializer = http::response_serializer<http::string_body>;
  // On the strand: after a worker wrote as much of res as the socket took at once (ec: how that
  // write ended), writes the rest, ends the request and awaits the next one.
  void FinishResponse(const std::shared_ptr<HttpResponse>& res,
                      const std::shared_ptr<ResponseSerializer>& serializer, beast::error_code ec);
  void Upgrade();
  void Plain(http::status status, std::string text, bool keep_alive);
  void WriteResponse(std::shared_ptr<HttpResponse> res);
  void Shutdown();
  void Linger();
  void DiscardSome(size_t discarded);
  void Arm(std::chrono::steady_clock::duration d);
  void Disarm();
  bool TimedOut(beast::error_code ec) const;
  void SetIdle(bool idle);

  beast::tcp_stream stream_;
  const std::shared_ptr<ServerState> state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Counts the chunk sizes and extensions of a chunked body against the body's bound.
  std::function<void(uint64_t, beast::string_view, beast::error_code&)> on_chunk_header_;
  uint64_t framing_bytes_ = 0;        // chunk sizes and extensions read of the current body
  bool head_ = false;                 // the current request is a HEAD
  net::steady_timer deadline_;        // the read deadline of the current phase
  uint64_t deadline_generation_ = 0;  // tells a passed deadline from a replaced one
  bool timed_out_ = false;            // the current deadline has passed
  BudgetLease lease_;                 // the body being received, of the buffered-data budget
  size_t header_bytes_ = 0;           // header bytes parsed of the current request
  size_t header_lines_ = 0;           // their lines (the request line and fields)
  uint64_t body_bytes_ = 0;           // body bytes parsed (with chunk framing)
  size_t body_class_ = 0;             // declared length, or the largest body when chunked
  std::chrono::steady_clock::time_point body_start_;  // when its headers were read
  bool body_rate_bound_ = false;           // the body's deadline is that of min_body_rate
  bool first_ = true;                      // no request read yet on this connection
  bool idle_ = false;                      // waiting for the first byte of a request
  std::optional<ConnectionTable::Id> id_;  // in the connection table; absent when refused
  bool handed_over_ = false;               // the table entry went to a WebSocket session
};

}  // namespace server::transport

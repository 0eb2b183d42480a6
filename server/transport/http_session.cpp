#include "server/transport/http_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/log/log.h"
#include "server/transport/http_answer.h"
#include "server/transport/origin.h"
#include "server/transport/post_request.h"
#include "server/transport/protocol.h"
#include "server/transport/server_state.h"
#include "server/transport/ws_session.h"

namespace server::transport {

namespace {

constexpr std::string_view kRoute = "/graphql";
constexpr size_t kMaxHeaderBytes = 16 << 10;
// A chunk-size line with its extensions, and the trailer section of a chunked body, each.
constexpr size_t kMaxChunkFramingBytes = 4 << 10;
// What the read buffer holds at most while a body of known length is read: one read's worth.
constexpr size_t kBodyReadBytes = 64 << 10;
// After an answer that ends the connection, what the client still sends is dropped for this long,
// up to this much, before the close.
constexpr std::chrono::seconds kLingerTime{2};
constexpr size_t kMaxLingerBytes = 1 << 20;
// The interim answer to a client that waits for it before sending its body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// True when the request data waiting in the buffer is the last chunk of a chunked body, complete
// up to its trailer section: a buffer that overflows there overflowed with trailer fields.
bool AtTrailer(const beast::flat_buffer& buffer) {
  std::string_view s(static_cast<const char*>(buffer.data().data()), buffer.size());
  if (s.substr(0, 2) == "\r\n") s.remove_prefix(2);  // the end of the chunk before
  if (s.empty() || s.front() != '0') return false;
  size_t digits = s.find_first_not_of('0');
  if (digits == std::string_view::npos) return false;
  if (std::isxdigit(static_cast<unsigned char>(s[digits]))) return false;  // not the last chunk
  return s.find("\r\n", digits) != std::string_view::npos;
}

// True for the errors of the HTTP parser (as opposed to those of the connection).
bool IsHttpError(beast::error_code ec) {
  return ec.category() == beast::error_code(http::error::end_of_stream).category();
}

// What the Transfer-Encoding fields of a request name.
enum class Codings { kNone, kChunked, kOthers, kNotChunkedLast };

Codings CodingsOf(const HttpRequest& req) {
  size_t codings = 0;
  bool chunked_last = false;
  for (auto it = req.find(http::field::transfer_encoding);
       it != req.end() && it->name() == http::field::transfer_encoding; ++it) {
    for (const auto& coding : http::token_list(it->value())) {
      ++codings;
      chunked_last = beast::iequals(coding, "chunked");
    }
  }
  if (codings == 0) return Codings::kNone;
  if (!chunked_last) return Codings::kNotChunkedLast;
  return codings == 1 ? Codings::kChunked : Codings::kOthers;
}

// The answer to a request refused because too many wait to run.
std::shared_ptr<HttpResponse> TooManyWaiting(ServerState& state, const HttpRequest& request) {
  state.refusals.Note(RefusalLog::Kind::kQueue, "request refused: too many requests are waiting",
                      state.options.limits.max_queued_requests);
  auto res =
      MakeResponse(http::status::service_unavailable, request.version(),
                   ErrorBody("too many requests are waiting; try again later"), "application/json");
  SetCORS(*res, request);
  res->keep_alive(false);
  return res;
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<ServerState> state)
    : stream_(std::move(socket)),
      state_(std::move(state)),
      deadline_(stream_.get_executor()),
      lease_(&state_->buffered) {
  on_chunk_header_ = [this](uint64_t size, beast::string_view extensions, beast::error_code& ec) {
    framing_bytes_ += size + extensions.size();
    if (framing_bytes_ > state_->options.limits.max_body_bytes) ec = http::error::body_limit;
  };
}

HttpSession::~HttpSession() {
  if (id_ && !handed_over_) state_->connections->Remove(*id_);
}

// Serves the connection entered in the connection table as id.
void HttpSession::Run(ConnectionTable::Id id) {
  id_ = id;
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    // Responses are written by workers without waiting (Respond); reads and writes of the
    // strand are asynchronous and do not mind.
    beast::error_code ec;
    self->stream_.socket().non_blocking(true, ec);
    self->Arm(self->state_->options.limits.header_timeout);  // the first request's headers
    self->AwaitRequest();
  });
}

// Answers a connection the table had no room for with 503 and closes it.
void HttpSession::Refuse() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    self->state_->refusals.Note(RefusalLog::Kind::kConnections,
                                "connection refused: too many connections, none idle",
                                self->state_->connections->capacity());
    self->Plain(http::status::service_unavailable, "too many connections; try again later\n",
                false);
  });
}

void HttpSession::CloseIfIdle() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    if (!self->idle_) return;
    self->Disarm();
    beast::error_code ec;
    self->stream_.socket().close(ec);  // the wait for the next request ends
  });
}

// Waits for the next request's first byte.
void HttpSession::AwaitRequest() {
  lease_.Reset();
  parser_.emplace();
  header_bytes_ = 0;
  header_lines_ = 0;
  parser_->body_limit(state_->options.limits.max_body_bytes);
  // Beast reads a chunk-size line, and the trailer, into the buffer until its end has arrived:
  // the buffer's bound is what bounds them. The extensions count against the body's bound too.
  framing_bytes_ = 0;
  parser_->on_chunk_header(on_chunk_header_);
  buffer_.max_size(kMaxHeaderBytes);
  head_ = false;
  stream_.expires_never();
  if (buffer_.size() > 0) {  // a pipelined request has begun already
    if (!first_) Arm(state_->options.limits.header_timeout);
    return ReadHeader();
  }
  SetIdle(true);
  if (!first_) Arm(state_->options.limits.idle_timeout);
  stream_.socket().async_wait(
      tcp::socket::wait_read,
      [self = shared_from_this()](beast::error_code ec) { self->OnReadable(ec); });
}

void HttpSession::OnReadable(beast::error_code ec) {
  SetIdle(false);
  if (TimedOut(ec)) {
    // The first request gets its 408; a kept-alive connection that stays silent is just closed.
    if (first_) return HeaderTimeout();
    return Shutdown();
  }
  if (ec) return Shutdown();
  if (!first_) Arm(state_->options.limits.header_timeout);
  ReadHeader();
}

void HttpSession::ReadHeader() {
  // The parser takes complete fields from the buffer as they arrive, so the bound of its header
  // limit (which it compares with what is buffered) is set to what remains of the bound of the
  // whole header section: every byte counts, empty fields included.
  const size_t max_lines = state_->options.limits.max_header_fields + 1;  // with the request line
  while (buffer_.size() > 0 && !parser_->is_header_done()) {
    parser_->header_limit(static_cast<uint32_t>(kMaxHeaderBytes - header_bytes_));
    beast::error_code ec;
    const size_t used = parser_->put(buffer_.data(), ec);
    const char* data = static_cast<const char*>(buffer_.data().data());
    header_lines_ += static_cast<size_t>(std::count(data, data + used, '\n'));
    header_bytes_ += used;
    buffer_.consume(used);
    // The blank line that ends the section is no field.
    if (header_lines_ > max_lines + (parser_->is_header_done() ? 1 : 0)) {
      Disarm();
      first_ = false;
      return Plain(http::status::request_header_fields_too_large,
                   fmt::format("more than {} request header fields\n",
                               state_->options.limits.max_header_fields),
                   false);
    }
    if (ec == http::error::need_more) break;
    if (ec) return OnHeader(ec);
  }
  if (parser_->is_header_done()) return OnHeader({});
  const size_t room = beast::read_size(buffer_, kMaxHeaderBytes);
  if (room == 0) return OnHeader(http::error::header_limit);
  stream_.socket().async_read_some(buffer_.prepare(room),
                                   [self = shared_from_this()](beast::error_code ec, size_t n) {
                                     self->buffer_.commit(n);
                                     self->OnHeaderRead(ec);
                                   });
}

void HttpSession::OnHeaderRead(beast::error_code ec) {
  if (ec == net::error::eof) {
    ec = parser_->got_some() ? http::error::partial_message : http::error::end_of_stream;
  }
  if (ec) return OnHeader(ec);
  ReadHeader();
}

void HttpSession::HeaderTimeout() {
  Plain(http::status::request_timeout,
        fmt::format("request headers not received within {} s\n",
                    state_->options.limits.header_timeout.count()),
        false);
}

void HttpSession::OnHeader(beast::error_code ec) {
  Disarm();
  const bool timed_out = TimedOut(ec);
  first_ = false;
  if (timed_out) return HeaderTimeout();
  if (ec) return OnHeaderFailure(ec);
  const HttpRequest& req = parser_->get();
  head_ = req.method() == http::verb::head;
  // One Host field exactly (none may be missing from HTTP/1.1): with two, the one checked below
  // might not be the one another reader of the request goes by.
  if (const size_t hosts = req.count(http::field::host);
      hosts > 1 || (hosts == 0 && req.version() >= 11)) {
    return Plain(http::status::bad_request,
                 hosts > 1 ? "more than one Host header\n" : "Host header missing\n", false);
  }
  // Bodies are read as sent or chunked; a body in any other coding could not be read. Without
  // chunked last, where the body ends is unknown.
  switch (CodingsOf(req)) {
    case Codings::kNotChunkedLast:
      return Plain(http::status::bad_request, "malformed HTTP request\n", false);
    case Codings::kOthers:
      return Plain(http::status::not_implemented, "transfer coding not supported\n", false);
    case Codings::kNone:
    case Codings::kChunked:
      break;
  }
  std::string_view target = SV(req.target());
  std::string_view path = target.substr(0, target.find('?'));
  const bool has_body = !parser_->is_done();
  if (std::string_view host = SV(req[http::field::host]); !state_->hosts.Allows(host)) {
    platform::log::Event(platform::log::Level::kWarn)
        .Field("host", std::string(host))
        .Msg("request refused: host name not allowed");
    return Plain(http::status::forbidden, "host not allowed\n", false);
  }
  if (path != kRoute) {
    return Plain(http::status::not_found, "404 page not found\n", !has_body && req.keep_alive());
  }
  if (req.method() == http::verb::options) {
    auto res = MakeResponse(http::status::no_content, req.version(), "", "");
    SetCORS(*res, req);
    res->keep_alive(!has_body && req.keep_alive());
    return WriteResponse(res);
  }
  // A page of another site may send requests without reading the answers; it must not run them.
  if (auto origin = req.find(http::field::origin);
      origin != req.end() && !IsLocalOrigin(SV(origin->value()))) {
    platform::log::Event(platform::log::Level::kWarn)
        .Field("origin", std::string(origin->value()))
        .Msg("request refused: origin not allowed");
    return Plain(http::status::forbidden, "origin not allowed\n", false);
  }
  // An upgrade offered with a POST (to h2c) is declined by serving the POST as it is: a WebSocket
  // upgrade is a GET.
  if (req.find(http::field::upgrade) != req.end() && req.method() != http::verb::post) {
    return Upgrade();
  }
  if (req.method() == http::verb::post && IsJSONContentType(SV(req[http::field::content_type]))) {
    return ReadBody(req, has_body);
  }
  auto res = MakeResponse(http::status::bad_request, req.version(),
                          ErrorBody("transport not supported"), "application/json");
  SetCORS(*res, req);
  res->keep_alive(!has_body && req.keep_alive());
  WriteResponse(res);
}

void HttpSession::OnHeaderFailure(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    auto res = MakeResponse(http::status::payload_too_large, 11,
                            ErrorBody(fmt::format("request body larger than {} bytes",
                                                  state_->options.limits.max_body_bytes)),
                            "application/json");
    SetCORS(*res, parser_->get());
    res->keep_alive(false);
    return WriteResponse(res);
  }
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    return Plain(http::status::request_header_fields_too_large, "request headers too large\n",
                 false);
  }
  if (ec == http::error::end_of_stream || ec == net::error::eof || !IsHttpError(ec)) {
    return Shutdown();
  }
  Plain(http::status::bad_request, "malformed HTTP request\n", false);
}

void HttpSession::ReadBody(const HttpRequest& req, bool has_body) {
  // The budget is charged as the body arrives; its declared length (the largest body allowed when
  // chunked) only tells whether it may use the reserve for small requests.
  auto length = parser_->content_length();
  body_class_ =
      has_body ? (length ? static_cast<size_t>(*length) : state_->options.limits.max_body_bytes)
               : 0;
  body_bytes_ = 0;
  body_start_ = std::chrono::steady_clock::now();
  buffer_.max_size(parser_->chunked() ? kMaxChunkFramingBytes : kBodyReadBytes);
  if (!lease_.Hold(buffer_.size(), body_class_)) return TooMuchData();
  if (has_body && req.version() >= 11 && beast::iequals(req[http::field::expect], "100-continue")) {
    ArmBody();
    return net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->OnBody(ec);
                              self->ReadBodyPart();
                            });
  }
  ReadBodyPart();
}

void HttpSession::ReadBodyPart() {
  if (parser_->is_done()) return OnBody({});
  ArmBody();
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this()](beast::error_code ec, size_t used) {
                          self->OnBodyPart(ec, used);
                        });
}

void HttpSession::OnBodyPart(beast::error_code ec, size_t used) {
  body_bytes_ += used;
  if (ec) return OnBody(ec);
  if (!lease_.Hold(body_bytes_ + buffer_.size(), body_class_)) {
    Disarm();
    return TooMuchData();
  }
  ReadBodyPart();
}

void HttpSession::ArmBody() {
  const Limits& limits = state_->options.limits;
  const auto at_rate =
      limits.body_rate_grace +
      std::chrono::seconds(body_bytes_ / std::max<size_t>(limits.min_body_rate, 1));
  body_rate_bound_ = at_rate < limits.body_timeout;
  const auto deadline = body_start_ + (body_rate_bound_ ? at_rate : limits.body_timeout);
  Arm(deadline - std::chrono::steady_clock::now());
}

void HttpSession::TooMuchData() {
  const HttpRequest& req = parser_->get();
  state_->refusals.Note(RefusalLog::Kind::kBufferedData,
                        "request refused: too much request data is being received",
                        state_->options.limits.max_buffered_bytes);
  auto res =
      MakeResponse(http::status::service_unavailable, req.version(),
                   ErrorBody("the server is receiving too much request data; try again later"),
                   "application/json");
  SetCORS(*res, req);
  res->keep_alive(false);
  WriteResponse(res);
}

void HttpSession::OnBody(beast::error_code ec) {
  Disarm();
  const HttpRequest& req = parser_->get();
  if (TimedOut(ec)) {
    const Limits& limits = state_->options.limits;
    return Plain(
        http::status::request_timeout,
        body_rate_bound_
            ? fmt::format("request body arriving slower than {} bytes/s\n", limits.min_body_rate)
            : fmt::format("request body not received within {} s\n", limits.body_timeout.count()),
        false);
  }
  if (ec == http::error::body_limit) {
    auto res = MakeResponse(http::status::payload_too_large, req.version(),
                            ErrorBody(fmt::format("request body larger than {} bytes",
                                                  state_->options.limits.max_body_bytes)),
                            "application/json");
    SetCORS(*res, req);
    res->keep_alive(false);
    return WriteResponse(res);
  }
  if (ec == http::error::buffer_overflow) {
    if (AtTrailer(buffer_)) {
      return Plain(http::status::request_header_fields_too_large,
                   fmt::format("trailer larger than {} bytes\n", kMaxChunkFramingBytes), false);
    }
    return Plain(http::status::bad_request,
                 fmt::format("chunk-size line longer than {} bytes\n", kMaxChunkFramingBytes),
                 false);
  }
  // A client that went away, or a body that ended early, gets no answer; a malformed one does.
  if (ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        !IsHttpError(ec)) {
      return Shutdown();
    }
    return Plain(http::status::bad_request, "malformed request body\n", false);
  }
  if (!state_->activity.Begin(/*ws_operation=*/false)) {
    auto res = MakeResponse(http::status::service_unavailable, req.version(),
                            ErrorBody("the server is shutting down"), "application/json");
    SetCORS(*res, req);
    res->keep_alive(false);
    return WriteResponse(res);
  }
  auto request = std::make_shared<HttpRequest>(parser_->release());
  // A small request (a read, a submission of a few records) is prepared by the workers, which
  // answer reads; a large one (most likely a bulk submission) is prepared by the bulk workers, so
  // that its decoding does not stand between the workers and the reads waiting for them. Either
  // way, the request runs on the pool of its kind.
  const bool large = request->body().size() > state_->options.bulk_body_bytes;
  if (!Prepare(request, large ? Pool::kBulk : Pool::kReads)) {
    state_->activity.End(false);
    WriteResponse(TooManyWaiting(*state_, *request));
  }
}

platform::concurrency::WorkerPool& HttpSession::PoolOf(Pool pool) const {
  switch (pool) {
    case Pool::kBulk:
      return *state_->bulk_workers;
    case Pool::kHeavy:
      return *state_->heavy_workers;
    case Pool::kReads:
      break;
  }
  return *state_->workers;
}

bool HttpSession::Prepare(const std::shared_ptr<HttpRequest>& request, Pool on) {
  return PoolOf(on).TryPost(
      [self = shared_from_this(), request, on] {
        self->Respond(*request, [&]() -> std::shared_ptr<HttpResponse> {
          auto post = std::make_shared<PostRequest>(*self->state_, *request);
          return self->RunOn(request, post, on);
        });
      },
      id_.value_or(0));
}

std::shared_ptr<HttpResponse> HttpSession::RunOn(const std::shared_ptr<HttpRequest>& request,
                                                 const std::shared_ptr<PostRequest>& post,
                                                 Pool on) {
  const Pool runs_on = post->IsMutation() ? Pool::kBulk
                       : post->IsHeavy()  ? Pool::kHeavy
                                          : Pool::kReads;
  if (runs_on == on) {
    std::shared_ptr<HttpResponse> answer = post->Answer();
    // A read that turned out heavy as it ran goes on in the lane of heavy reads.
    if (answer != nullptr || !post->IsHeavy()) return answer;
    return RunOn(request, post, on);
  }
  // Queued with the pool's bound, so that a pool never holds more than its bound of requests
  // prepared elsewhere; a refusal is answered as one of a full queue is. (Stop stops the
  // workers only once no request runs, unless its time ran out.)
  const bool handed_over = PoolOf(runs_on).TryPost(
      [self = shared_from_this(), request, post, runs_on] {
        self->Respond(*request, [&] { return self->RunOn(request, post, runs_on); });
      },
      id_.value_or(0));
  return handed_over ? nullptr : TooManyWaiting(*state_, *request);
}

void HttpSession::Respond(const HttpRequest& request,
                          const std::function<std::shared_ptr<HttpResponse>()>& answer) {
  std::shared_ptr<HttpResponse> res;
  try {
    res = answer();
    if (res == nullptr) return;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n\n", e.what());
    res = MakeResponse(http::status::internal_server_error, request.version(),
                       ErrorBody("internal system error"), "application/json");
  }
  res->keep_alive(request.keep_alive());
  // Nothing reads or writes the socket while a request runs, so the worker writes the response
  // itself, as far as the socket takes it at once, instead of waiting for the I/O thread to be
  // scheduled; the socket is non-blocking (Run), so a client that does not read never holds the
  // worker. The rest of the response and what follows it are the strand's.
  auto serializer = std::make_shared<ResponseSerializer>(*res);
  beast::error_code ec;
  while (!ec && !serializer->is_done()) http::write_some(stream_.socket(), *serializer, ec);
  if (ec == net::error::would_block || ec == net::error::try_again) ec = {};
  net::post(stream_.get_executor(), [self = shared_from_this(), res, serializer, ec] {
    self->FinishResponse(res, serializer, ec);
  });
}

void HttpSession::FinishResponse(const std::shared_ptr<HttpResponse>& res,
                                 const std::shared_ptr<ResponseSerializer>& serializer,
                                 beast::error_code ec) {
  auto done = [self = shared_from_this(), res, serializer](beast::error_code e) {
    self->state_->activity.End(false);
    if (e || !res->keep_alive()) return self->Shutdown();
    self->AwaitRequest();
  };
  if (ec || serializer->is_done()) return done(ec);
  stream_.expires_after(state_->options.limits.write_timeout);
  http::async_write(stream_, *serializer,
                    [done = std::move(done)](beast::error_code e, size_t) { done(e); });
}

void HttpSession::Upgrade() {
  const HttpRequest& req = parser_->get();
  if (!websocket::is_upgrade(req)) {
    return Plain(http::status::bad_request, "not a websocket upgrade request\n", false);
  }
  std::optional<Protocol> protocol = ChooseProtocol(SV(req[http::field::sec_websocket_protocol]));
  if (!protocol) {
    return Plain(http::status::bad_request, "unsupported websocket subprotocol\n", false);
  }
  stream_.expires_never();
  auto ws = std::make_shared<WsSession>(stream_.release_socket(), state_, *protocol, *id_);
  handed_over_ = true;
  state_->connections->Replace(*id_, ws);
  ws->Accept(parser_->release());
}

void HttpSession::Plain(http::status status, std::string text, bool keep_alive) {
  auto res = MakeResponse(status, 11, std::move(text), "text/plain; charset=utf-8");
  res->keep_alive(keep_alive);
  WriteResponse(res);
}

void HttpSession::WriteResponse(std::shared_ptr<HttpResponse> res) {
  // The answer to HEAD is that to GET without its content (the Content-Length stays).
  if (head_) res->body().clear();
  stream_.expires_after(state_->options.limits.write_timeout);
  http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
    if (ec) return self->Shutdown();
    if (!res->keep_alive()) return self->Linger();
    self->AwaitRequest();
  });
}

// After an answer that ends the connection: the sending side is shut, and what the client still
// sends is read and dropped for a moment before the close, so that the close does not reset the
// connection (which may discard the answer before the client has read it).
void HttpSession::Linger() {
  // A connection refused for want of room holds its descriptor no longer than it must.
  if (!id_) return Shutdown();
  stream_.expires_never();
  lease_.Reset();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return Shutdown();
  buffer_.consume(buffer_.size());
  buffer_.max_size(kMaxChunkFramingBytes);
  Arm(kLingerTime);
  DiscardSome(0);
}

void HttpSession::DiscardSome(size_t discarded) {
  if (discarded > kMaxLingerBytes) return Shutdown();
  stream_.socket().async_read_some(
      buffer_.prepare(kMaxChunkFramingBytes),
      [self = shared_from_this(), discarded](beast::error_code ec, size_t n) {
        if (ec) return self->Shutdown();
        self->DiscardSome(discarded + n);
      });
}

void HttpSession::Shutdown() {
  Disarm();
  lease_.Reset();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.socket().close(ec);
}

// Starts the read deadline: when it passes, the pending read or wait ends (cancelled) and
// TimedOut tells its handler why.
void HttpSession::Arm(std::chrono::steady_clock::duration d) {
  timed_out_ = false;
  deadline_.expires_after(d);
  deadline_.async_wait(
      [self = shared_from_this(), generation = ++deadline_generation_](beast::error_code ec) {
        if (ec || generation != self->deadline_generation_) return;
        self->timed_out_ = true;
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);
      });
}

void HttpSession::Disarm() {
  ++deadline_generation_;
  deadline_.cancel();
}

bool HttpSession::TimedOut(beast::error_code ec) const {
  return timed_out_ && ec == net::error::operation_aborted;
}

void HttpSession::SetIdle(bool idle) {
  if (idle_ == idle) return;
  idle_ = idle;
  state_->connections->SetIdle(*id_, idle);
}

}  // namespace server::transport

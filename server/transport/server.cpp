// The Beast/Asio side of the server: acceptor, HTTP sessions and WebSocket sessions. Every
// session runs on its own strand of the shared I/O threads; GraphQL work never runs there.
#include "server/transport/server.h"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/transport/byte_budget.h"
#include "server/transport/connection_table.h"
#include "server/transport/descriptors.h"
#include "server/transport/operation.h"
#include "server/transport/origin.h"
#include "server/transport/present.h"
#include "server/transport/protocol.h"

namespace server::transport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using platform::context::CancelFunc;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

constexpr std::string_view kRoute = "/graphql";
constexpr size_t kMaxQueuedMessages = 16;  // per WebSocket, from operations to the writer
constexpr size_t kMaxHeaderBytes = 16 << 10;
// A WebSocket message is read in pieces of this size; each piece is taken from the budget of
// buffered request data before it is read. The first piece of a message is not counted: every
// connection may hold that much.
constexpr size_t kFirstPieceBytes = 4 << 10;
constexpr size_t kPieceBytes = 64 << 10;
// How long the listener waits before accepting again after accepting failed (most often for lack
// of file descriptors), so that it does not spin while connections hold them all.
constexpr std::chrono::milliseconds kAcceptBackoff{100};

// Fixed worker threads with a bounded queue of tasks.
class WorkQueue {
 public:
  WorkQueue(size_t threads, size_t capacity) : capacity_(capacity) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~WorkQueue() { Stop(); }

  bool TryPost(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_ || tasks_.size() >= capacity_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return true;
  }

  // Queues task even beyond the capacity: for the work of operations already admitted (each has
  // at most one such task waiting). False once stopping.
  bool PostAdmitted(std::function<void()> task) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
    cv_.notify_one();
    return true;
  }

  // Finishes the queued tasks and joins the threads.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    while (true) {
      cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::thread> threads_;
};

std::string_view SV(beast::string_view s) { return {s.data(), s.size()}; }

bool IsJSONContentType(std::string_view value) {
  std::string_view media = value.substr(0, value.find(';'));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.remove_suffix(1);
  while (!media.empty() && (media.front() == ' ' || media.front() == '\t')) media.remove_prefix(1);
  return beast::iequals(beast::string_view(media.data(), media.size()), "application/json");
}

std::string ErrorBody(std::string_view message) {
  return Operation::ErrorResponse({GraphQLError{std::string(message), {}, {}, nullptr}});
}

}  // namespace

class WsSession;

struct Server::Shared {
  std::shared_ptr<const server::graph::generated::ExecutableSchema> schema;
  Options options;
  Presenter present;
  std::optional<AllowedHosts> hosts;  // set by the constructor
  // Destroyed by Stop, after the threads: that destroys the sessions still waiting in it, which
  // closes their connections.
  std::unique_ptr<net::io_context> ioc = std::make_unique<net::io_context>();
  std::optional<tcp::acceptor> acceptor;
  std::optional<net::steady_timer> accept_backoff;  // with the acceptor
  bool accept_failing = false;  // the last accept failed (its failure is logged once)
  uint16_t port = 0;            // the port listened on, once Start has bound it
  std::vector<std::thread> io_threads;
  std::unique_ptr<WorkQueue> posts;
  std::unique_ptr<ByteBudget> buffered;          // request data being received
  std::unique_ptr<ConnectionTable> connections;  // made by Start
  std::mutex mu;
  std::condition_variable idle;  // signalled when busy reaches 0
  size_t busy = 0;               // guarded by mu: requests and operations running
  size_t ws_operations = 0;      // guarded by mu
  bool stopping = false;         // guarded by mu
  std::map<WsSession*, std::weak_ptr<WsSession>> sockets;  // guarded by mu: open WebSockets

  bool Begin(bool ws_operation) {
    std::lock_guard lock(mu);
    if (stopping) return false;
    if (ws_operation) {
      if (ws_operations >= options.limits.max_operations) return false;
      ++ws_operations;
    }
    ++busy;
    return true;
  }
  void End(bool ws_operation) {
    std::lock_guard lock(mu);
    if (ws_operation) --ws_operations;
    if (--busy == 0) idle.notify_all();
  }
};

namespace {

using Shared = Server::Shared;

// The CORS headers of a /graphql answer: the origin echoed only when it is local.
void SetCORS(Response& res, const Request& req) {
  res.set(http::field::vary, "Origin");
  auto origin = req.find(http::field::origin);
  if (origin != req.end() && !origin->value().empty() && IsLocalOrigin(SV(origin->value()))) {
    res.set(http::field::access_control_allow_origin, origin->value());
  }
  res.set(http::field::access_control_allow_methods, "POST, OPTIONS");
  res.set(http::field::access_control_allow_headers, "Content-Type");
}

std::shared_ptr<Response> MakeResponse(http::status status, unsigned version, std::string body,
                                       std::string_view content_type) {
  auto res = std::make_shared<Response>(status, version);
  res->set(http::field::server, "zembrio");
  if (!content_type.empty())
    res->set(http::field::content_type,
             beast::string_view(content_type.data(), content_type.size()));
  res->body() = std::move(body);
  res->prepare_payload();
  return res;
}

// Runs one POST request on a worker thread.
std::shared_ptr<Response> HandlePost(Shared& sh, const Request& req) {
  auto answer = [&](http::status status, std::string body) {
    auto res = MakeResponse(status, req.version(), std::move(body), "application/json");
    SetCORS(*res, req);
    return res;
  };
  platform::graphql::Request request;
  try {
    request = RequestFromJSON(ReadJSON(req.body(), sh.options.limits.max_json_depth));
  } catch (const platform::errors::Error& e) {
    return answer(http::status::bad_request,
                  ErrorBody("json request body could not be decoded: " + e.Text()));
  }
  auto [ctx, cancel] = platform::context::WithCancel(platform::context::Context::Background());
  // Over POST only one response is written, so deferred fragments are resolved in place.
  Operation op(*sh.schema, request, ctx, sh.present, /*defer=*/false);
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

}  // namespace

// One WebSocket connection. Messages are read on the connection's strand, piece by piece, each
// piece held in the budget of buffered request data; operations run on the workers (see
// StartOperation) and hand their messages to the strand's writer.
class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  // id: the connection's entry in the connection table, removed when the session ends.
  WsSession(tcp::socket socket, std::shared_ptr<Shared> sh, Protocol protocol,
            ConnectionTable::Id id)
      : ws_(std::move(socket)),
        sh_(std::move(sh)),
        protocol_(protocol),
        id_(id),
        init_timer_(ws_.get_executor()),
        ka_timer_(ws_.get_executor()),
        stall_timer_(ws_.get_executor()),
        lease_(sh_->buffered.get()) {
    std::tie(conn_ctx_, conn_cancel_) =
        platform::context::WithCancel(platform::context::Context::Background());
  }

  ~WsSession() override { sh_->connections->Remove(id_); }

  // Closes the connection when no operation runs on it.
  void CloseIfIdle() override {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      {
        std::lock_guard lock(self->ops_mu_);
        if (!self->ops_.empty()) return;
      }
      self->Close(1013, "too many connections: closing the one idle longest");
    });
  }

  void Accept(Request req) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = sh_->options.limits.header_timeout;
    timeout.idle_timeout = sh_->options.limits.idle_timeout;
    timeout.keep_alive_pings = true;  // a live client answers pings, so only dead peers time out
    ws_.set_option(timeout);
    std::string name(ProtocolName(protocol_));
    ws_.set_option(websocket::stream_base::decorator([name](websocket::response_type& res) {
      res.set(http::field::sec_websocket_protocol, name);
      res.set(http::field::server, "zembrio");
    }));
    ws_.read_message_max(sh_->options.limits.max_message_bytes);
    auto req_ptr = std::make_shared<Request>(std::move(req));
    ws_.async_accept(*req_ptr, [self = shared_from_this(), req_ptr](beast::error_code ec) {
      self->OnAccept(ec);
    });
  }

  // From any thread: ends every operation of the connection and closes it with code and reason.
  void CloseFromOutside(uint16_t code, std::string reason) {
    conn_cancel_();
    net::post(ws_.get_executor(),
              [self = shared_from_this(), code, reason] { self->Close(code, reason); });
  }

 private:
  void OnAccept(beast::error_code ec) {
    if (ec) {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("error", ec.message())
          .Msg("websocket upgrade failed");
      return;
    }
    {
      std::lock_guard lock(sh_->mu);
      if (sh_->stopping) return Close(1001, "server shutting down");
      sh_->sockets[this] = weak_from_this();
    }
    sh_->connections->SetIdle(id_, true);  // until an operation starts
    init_timer_.expires_after(sh_->options.limits.init_timeout);
    init_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e && !self->acked_) self->Close(4408, "Connection initialisation timeout");
    });
    Read();
  }

  // Reads the next piece of a message. Once a message is longer than its first piece, the
  // buffer's whole capacity is held in the budget of buffered request data, taken before the
  // buffer grows; when the budget has no room the connection is closed with 1013 (try again
  // later).
  void Read() {
    size_t have = read_buffer_.size();
    size_t piece = have == 0 ? kFirstPieceBytes : kPieceBytes;
    if (have > 0) {
      // The buffer grows as it would by itself (to twice its content, or more when the piece
      // needs it), but only after the budget granted the new size.
      size_t capacity = read_buffer_.capacity();
      size_t target = have + piece <= capacity ? capacity : std::max(have + piece, 2 * have);
      if (!lease_.Hold(target)) {
        platform::log::Event(platform::log::Level::kWarn)
            .Field("limit", sh_->options.limits.max_buffered_bytes)
            .Msg("websocket closed: too much request data is being received");
        read_buffer_.consume(have);
        read_buffer_.shrink_to_fit();
        lease_.Reset();
        return Close(1013, "the server is receiving too much request data; try again later");
      }
      read_buffer_.reserve(target);
    }
    ws_.async_read_some(
        read_buffer_, piece,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        platform::log::Event(platform::log::Level::kWarn)
            .Field("limit", sh_->options.limits.max_message_bytes)
            .Msg("websocket message too large; connection closed");
      }
      return Finish();
    }
    if (!ws_.is_message_done()) return Read();
    std::string text = beast::buffers_to_string(read_buffer_.data());
    read_buffer_.consume(read_buffer_.size());
    if (read_buffer_.capacity() > kPieceBytes) read_buffer_.shrink_to_fit();
    lease_.Reset();
    const bool binary = ws_.got_binary();
    try {
      if (binary) {
        RefuseBinary();
      } else {
        Handle(text);
      }
    } catch (const std::exception& e) {
      // A fault in serving one message ends that connection, never the process.
      platform::log::Event(platform::log::Level::kError)
          .Field("error", e.what())
          .Msg("websocket message could not be served; connection closed");
      return Abort();
    }
    Read();
  }

  void RefuseBinary() {
    if (protocol_ == Protocol::kTransportWS) {
      return Close(4400, "Invalid message received: binary frames are not accepted");
    }
    Send(ConnectionErrorMessage("invalid message: binary frames are not accepted"));
  }

  // Drops the connection at once, without a close handshake.
  void Abort() {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
    Finish();
  }

  void Handle(const std::string& text) {
    const bool tws = protocol_ == Protocol::kTransportWS;
    ClientMessage m;
    try {
      m = ReadClientMessage(text, sh_->options.limits.max_json_depth);
    } catch (const platform::errors::Error& e) {
      if (tws) return Close(4400, "Invalid message received: " + e.Text());
      return Send(ConnectionErrorMessage("invalid message: " + e.Text()));
    }
    if (m.type == "connection_init") {
      if (acked_) {
        if (tws) Close(4429, "Too many initialisation requests");
        return;
      }
      acked_ = true;
      init_timer_.cancel();
      Send(AckMessage());
      if (!tws) Send(KeepAliveMessage(protocol_));
      return KeepAlive();
    }
    if (tws && m.type == "ping") return Send(PongMessage());
    if (tws && m.type == "pong") return;
    if (m.type == (tws ? "subscribe" : "start")) {
      if (!acked_) {
        if (tws) return Close(4401, "Unauthorized");
        return Send(ErrorMessage(protocol_, m.id, {{"connection not initialised", {}, {}, {}}}));
      }
      if (m.id.empty()) {
        if (tws) return Close(4400, "Invalid message received: a subscribe needs an id");
        return Send(ConnectionErrorMessage("a start message needs an id"));
      }
      return StartOperation(m.id, m.payload);
    }
    if (m.type == (tws ? "complete" : "stop")) return StopOperation(m.id);
    if (!tws && m.type == "connection_terminate") return Close(1000, "");
    if (tws) return Close(4400, "Invalid message received: unknown type " + m.type);
    Send(ErrorMessage(protocol_, m.id, {{"unknown message type " + m.type, {}, {}, {}}}));
  }

  // Registers the operation and hands it to the workers. At most max_connection_operations run
  // on one connection, and max_operations on all.
  void StartOperation(const std::string& id, const nlohmann::json& payload) {
    platform::graphql::Request request;
    try {
      request = RequestFromJSON(payload);
    } catch (const platform::errors::Error& e) {
      return Send(ErrorMessage(protocol_, id, {{e.Text(), {}, {}, {}}}));
    }
    auto [ctx, cancel] = platform::context::WithCancel(conn_ctx_);
    {
      std::lock_guard lock(ops_mu_);
      if (ops_.contains(id)) {
        if (protocol_ == Protocol::kTransportWS) {
          return Close(4409, fmt::format("Subscriber for {} already exists", id));
        }
        return Send(ErrorMessage(protocol_, id, {{"operation id already in use", {}, {}, {}}}));
      }
      const size_t limit = sh_->options.limits.max_connection_operations;
      if (ops_.size() >= limit) {
        return Send(ErrorMessage(
            protocol_, id,
            {{fmt::format("too many operations on this connection: at most {} run at once", limit),
              {},
              {},
              {}}}));
      }
      ops_[id] = cancel;
      sh_->connections->SetIdle(id_, false);
    }
    if (!sh_->Begin(/*ws_operation=*/true)) {
      RemoveOperation(id);
      return Send(ErrorMessage(protocol_, id,
                               {{"too many operations are running; try again later", {}, {}, {}}}));
    }
    bool queued = sh_->posts->TryPost([self = shared_from_this(), id, request, ctx = ctx] {
      self->RunOperation(id, request, ctx);
    });
    if (!queued) {
      sh_->End(/*ws_operation=*/true);
      RemoveOperation(id);
      Send(ErrorMessage(protocol_, id,
                        {{"too many requests are waiting; try again later", {}, {}, {}}}));
    }
  }

  // On a worker: prepares the operation. A query or mutation runs to its end here; a
  // subscription, which waits for events, goes on on a task of its own.
  void RunOperation(const std::string& id, const platform::graphql::Request& request,
                    const platform::context::Context& ctx) {
    bool handed_off = false;
    Guarded(id, ctx, [&] {
      auto watch = std::make_shared<server::graph::generated::SubscriptionWatch>();
      auto watched = std::make_shared<Watched>();
      watched->id = id;
      watched->ctx = ctx;
      watched->scheduled = true;  // no drain before it is set up; then the first one
      watch->wake = [weak = weak_from_this(), weak_watched = std::weak_ptr<Watched>(watched)] {
        auto self = weak.lock();
        auto w = weak_watched.lock();
        if (self && w) self->Wake(w);
      };
      auto op = std::make_shared<Operation>(
          *sh_->schema, request,
          ctx.WithValue(&server::graph::generated::kSubscriptionWatchKey, watch), sh_->present,
          /*defer=*/true);
      if (!op->RequestErrors().empty()) {
        // Removed before the client hears of the end, so it may reuse the id at once.
        RemoveOperation(id);
        Post(ErrorMessage(protocol_, id, op->RequestErrors()), nullptr, /*wait=*/false);
        if (protocol_ != Protocol::kTransportWS) {
          Post(CompleteMessage(id), nullptr, /*wait=*/false);
        }
        return;
      }
      if (op->IsSubscription() && watch->ready) {
        // Woken by the event stream: no thread waits for its events.
        watched->op = op;
        // Taken out of the watch: the context that holds the watch outlives the operation (the
        // event queue keeps it), and the queue must not be kept by it.
        watched->ready = std::move(watch->ready);
        watch->ready = nullptr;
        {
          std::lock_guard lock(ops_mu_);
          watched_.insert(watched);
        }
        watched->on_cancel = ctx.OnCancel(watch->wake);
        handed_off = true;
        if (!sh_->posts->PostAdmitted(
                [self = shared_from_this(), watched] { self->Drain(watched); })) {
          EndWatched(watched);
        }
        return;
      }
      if (op->IsSubscription()) {
        std::thread([self = shared_from_this(), id, op, ctx]() mutable {
          self->Guarded(id, ctx, [&] { self->Deliver(id, *op, ctx, /*wait=*/true); });
          // This thread may hold the session's last reference: it is let go before End, after
          // which a stopping server may destroy what the session's socket belongs to.
          std::shared_ptr<Shared> sh = self->sh_;
          op.reset();
          self.reset();
          sh->End(/*ws_operation=*/true);
        }).detach();
        handed_off = true;
        return;
      }
      // A worker never waits for a client that does not read: the messages of one query are few.
      Deliver(id, *op, ctx, /*wait=*/false);
    });
    if (!handed_off) sh_->End(/*ws_operation=*/true);
  }

  // A subscription whose responses are produced on the workers when its events arrive.
  struct Watched {
    std::string id;
    platform::context::Context ctx = platform::context::Context::Background();
    std::shared_ptr<Operation> op;
    std::function<bool()> ready;                // an event (or the end) can be taken at once
    platform::context::Subscription on_cancel;  // wakes it when ctx ends
    std::mutex mu;
    bool scheduled = false;  // guarded by mu: a drain is queued or running
    bool again = false;      // guarded by mu: woken while a drain runs
    bool done = false;       // guarded by mu
  };

  // From any thread: makes sure a drain of w runs after this call.
  void Wake(const std::shared_ptr<Watched>& w) {
    {
      std::lock_guard lock(w->mu);
      if (w->done) return;
      if (w->scheduled) {
        w->again = true;
        return;
      }
      w->scheduled = true;
    }
    bool queued = sh_->posts->PostAdmitted([self = shared_from_this(), w] { self->Drain(w); });
    if (!queued) {
      std::lock_guard lock(w->mu);
      w->scheduled = false;
    }
  }

  // On a worker: answers every event that can be taken now. While kMaxQueuedMessages wait for the
  // writer it stops (a client that does not read holds its subscriptions back) and is woken
  // again when the writer has caught up.
  void Drain(const std::shared_ptr<Watched>& w) {
    const platform::context::Context& ctx = w->ctx;
    while (true) {
      {
        std::lock_guard lock(w->mu);
        w->again = false;
      }
      bool finished = false;
      bool ended_with_error = false;
      Guarded(w->id, ctx, [&] {
        ended_with_error = true;  // unless the loop below ends normally
        while (ctx.Done() || w->ready()) {
          {
            std::lock_guard lock(out_mu_);
            if (!out_closed_ && queued_ >= kMaxQueuedMessages) {
              paused_.push_back(w);
              break;
            }
          }
          bool failed = false;
          std::optional<std::string> response = w->op->Next(ctx, &failed);
          if (!response || ctx.Done()) {
            finished = true;
            break;
          }
          if (failed) {
            Post(ErrorMessage(protocol_, w->id, {{"internal system error", {}, {}, {}}}), nullptr,
                 false);
            finished = true;
            break;
          }
          if (!Post(ResultMessage(protocol_, w->id, *response), &ctx, false)) {
            finished = true;
            break;
          }
        }
        ended_with_error = false;
      });
      if (finished && !ended_with_error) {
        if (RemoveOperation(w->id) || protocol_ != Protocol::kTransportWS) {
          Post(CompleteMessage(w->id), nullptr, false);
        }
      }
      if (finished || ended_with_error) return EndWatched(w);
      std::lock_guard lock(w->mu);
      if (!w->again) {
        w->scheduled = false;
        return;
      }
    }
  }

  void EndWatched(const std::shared_ptr<Watched>& w) {
    {
      std::lock_guard lock(w->mu);
      w->done = true;
    }
    w->on_cancel = {};  // outside w->mu: unsubscribing takes the context's lock
    w->op.reset();
    {
      std::lock_guard lock(ops_mu_);
      watched_.erase(w);
    }
    sh_->End(/*ws_operation=*/true);
  }

  // Every response of the operation, then its completion.
  void Deliver(const std::string& id, Operation& op, const platform::context::Context& ctx,
               bool wait) {
    while (!ctx.Done()) {
      bool failed = false;
      std::optional<std::string> response = op.Next(ctx, &failed);
      if (!response || ctx.Done()) break;
      if (failed) {
        Post(ErrorMessage(protocol_, id, {{"internal system error", {}, {}, {}}}), nullptr, wait);
        break;
      }
      if (!Post(ResultMessage(protocol_, id, *response), &ctx, wait)) break;
    }
    if (RemoveOperation(id) || protocol_ != Protocol::kTransportWS) {
      Post(CompleteMessage(id), nullptr, wait);
    }
  }

  // Runs fn; an error ends the operation with an error message, and a fault ends it alone.
  template <typename Fn>
  void Guarded(const std::string& id, const platform::context::Context& ctx, Fn fn) {
    const bool tws = protocol_ == Protocol::kTransportWS;
    try {
      fn();
    } catch (const platform::errors::Error& e) {
      // The operation ended with an error of its own (a subscription closed for being slow).
      bool registered = RemoveOperation(id);
      if (!ctx.Done() && registered) {
        Post(ErrorMessage(protocol_, id, {sh_->present({e.Text(), {}, {}, {}})}), nullptr, false);
        if (!tws) Post(CompleteMessage(id), nullptr, false);
      }
    } catch (const std::exception& e) {
      platform::log::Event(platform::log::Level::kError)
          .Field("error", e.what())
          .Msg("websocket operation failed");
      if (RemoveOperation(id) && !ctx.Done()) {
        Post(ErrorMessage(protocol_, id, {sh_->present({"internal system error", {}, {}, {}})}),
             nullptr, false);
        if (!tws) Post(CompleteMessage(id), nullptr, false);
      }
    }
  }

  void StopOperation(const std::string& id) {
    std::lock_guard lock(ops_mu_);
    auto it = ops_.find(id);
    if (it == ops_.end()) return;
    it->second();
    ops_.erase(it);
    if (ops_.empty()) sh_->connections->SetIdle(id_, true);
  }

  // True when the operation was still registered (not stopped by the client).
  bool RemoveOperation(const std::string& id) {
    std::lock_guard lock(ops_mu_);
    if (ops_.erase(id) == 0) return false;
    if (ops_.empty()) sh_->connections->SetIdle(id_, true);
    return true;
  }

  // From an operation's task: queues a message, waiting (when wait is set) while
  // kMaxQueuedMessages wait for the writer (a client that does not read holds its subscriptions
  // back, never the server). False when the connection has closed or ctx ended.
  bool Post(std::string message, const platform::context::Context* ctx, bool wait) {
    platform::context::Subscription wake;
    if (ctx) {
      wake = ctx->OnCancel([this] {
        std::lock_guard lock(out_mu_);
        out_cv_.notify_all();
      });
    }
    {
      std::unique_lock lock(out_mu_);
      out_cv_.wait(lock, [&] {
        return !wait || out_closed_ || queued_ < kMaxQueuedMessages || (ctx && ctx->Done());
      });
      if (out_closed_ || (ctx && ctx->Done())) return false;
      ++queued_;
    }
    auto text = std::make_shared<std::string>(std::move(message));
    net::post(ws_.get_executor(), [self = shared_from_this(), text] { self->Enqueue(text, true); });
    return true;
  }

  void Send(std::string message) {
    Enqueue(std::make_shared<std::string>(std::move(message)), false);
  }

  void Enqueue(std::shared_ptr<std::string> text, bool counted) {
    if (closing_ || finished_) {
      if (counted) Written();
      return;
    }
    outbox_.push_back({std::move(text), counted});
    if (!writing_) Write();
  }

  void Write() {
    writing_ = true;
    ws_.text(true);
    stall_timer_.expires_after(sh_->options.limits.write_timeout);
    stall_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // A client that takes nothing for this long is dropped.
      if (!ec) beast::get_lowest_layer(self->ws_).socket().close();
    });
    ws_.async_write(
        net::buffer(*outbox_.front().text),
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
  }

  void OnWrite(beast::error_code ec) {
    stall_timer_.cancel();
    writing_ = false;
    if (outbox_.front().counted) Written();
    outbox_.pop_front();
    if (ec) return Finish();
    if (pending_close_) return DoClose();
    if (!outbox_.empty()) Write();
  }

  void Written() {
    std::vector<std::shared_ptr<Watched>> resumed;
    {
      std::lock_guard lock(out_mu_);
      --queued_;
      out_cv_.notify_all();
      if (queued_ < kMaxQueuedMessages) resumed.swap(paused_);
    }
    for (const auto& w : resumed) Wake(w);
  }

  void KeepAlive() {
    ka_timer_.expires_after(sh_->options.keep_alive);
    ka_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closing_ || self->finished_) return;
      self->Send(KeepAliveMessage(self->protocol_));
      self->KeepAlive();
    });
  }

  void Close(uint16_t code, std::string reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    close_reason_ =
        websocket::close_reason(static_cast<websocket::close_code>(code), FitCloseReason(reason));
    for (auto& m : outbox_) {
      if (m.counted && !(writing_ && &m == &outbox_.front())) Written();
    }
    // Messages not yet started are dropped; the one being written finishes first.
    if (writing_) {
      Outgoing current = std::move(outbox_.front());
      outbox_.clear();
      outbox_.push_back(std::move(current));
      pending_close_ = true;
      return;
    }
    outbox_.clear();
    DoClose();
  }

  void DoClose() {
    pending_close_ = false;
    ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
      // The read loop ends when the peer answers (or the timeout gives up).
    });
  }

  // The connection is over: every operation ends, nothing more is written.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    lease_.Reset();
    init_timer_.cancel();
    ka_timer_.cancel();
    stall_timer_.cancel();
    conn_cancel_();
    std::vector<std::shared_ptr<Watched>> resumed;
    {
      std::lock_guard lock(out_mu_);
      out_closed_ = true;
      out_cv_.notify_all();
      resumed.swap(paused_);
    }
    for (const auto& w : resumed) Wake(w);
    std::lock_guard lock(sh_->mu);
    sh_->sockets.erase(this);
  }

  struct Outgoing {
    std::shared_ptr<std::string> text;
    bool counted;  // posted by an operation: counts against kMaxQueuedMessages
  };

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<Shared> sh_;
  const Protocol protocol_;
  const ConnectionTable::Id id_;
  beast::flat_buffer read_buffer_;
  net::steady_timer init_timer_;
  net::steady_timer ka_timer_;
  net::steady_timer stall_timer_;
  // Strand only:
  BudgetLease lease_;  // the message being received, of the buffered-data budget
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool acked_ = false;
  bool closing_ = false;
  bool pending_close_ = false;
  bool finished_ = false;
  websocket::close_reason close_reason_;

  platform::context::Context conn_ctx_ = platform::context::Context::Background();
  CancelFunc conn_cancel_;  // ends every operation of the connection

  // Taken before the connection table's lock (the table learns whether any operation runs).
  std::mutex ops_mu_;
  std::map<std::string, CancelFunc> ops_;       // guarded by ops_mu_: running operations by id
  std::set<std::shared_ptr<Watched>> watched_;  // guarded by ops_mu_: their owner

  std::mutex out_mu_;
  std::condition_variable out_cv_;
  size_t queued_ = 0;        // guarded by out_mu_: operation messages not yet written
  bool out_closed_ = false;  // guarded by out_mu_
  // Guarded by out_mu_: subscriptions waiting for the writer to catch up.
  std::vector<std::shared_ptr<Watched>> paused_;
};

namespace {

// One HTTP connection: reads requests one after another. Between requests it is idle (waiting for
// the first byte of the next one, at most idle_timeout); the headers must then arrive within
// header_timeout and a POST body within body_timeout, else 408. A POST body is read only when the
// budget of buffered request data holds it, else 503. All on the connection's strand.
class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> sh)
      : stream_(std::move(socket)),
        sh_(std::move(sh)),
        deadline_(stream_.get_executor()),
        lease_(sh_->buffered.get()) {}

  ~HttpSession() override {
    if (id_ && !handed_over_) sh_->connections->Remove(*id_);
  }

  // Serves the connection entered in the connection table as id.
  void Run(ConnectionTable::Id id) {
    id_ = id;
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->Arm(self->sh_->options.limits.header_timeout);  // the first request's headers
      self->AwaitRequest();
    });
  }

  // Answers a connection the table had no room for with 503 and closes it.
  void Refuse() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("limit", self->sh_->connections->capacity())
          .Msg("connection refused: too many connections, none idle");
      self->Plain(http::status::service_unavailable, "too many connections; try again later\n",
                  false);
    });
  }

  void CloseIfIdle() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->idle_) return;
      self->Disarm();
      beast::error_code ec;
      self->stream_.socket().close(ec);  // the wait for the next request ends
    });
  }

 private:
  // Waits for the next request's first byte.
  void AwaitRequest() {
    lease_.Reset();
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(sh_->options.limits.max_body_bytes);
    stream_.expires_never();
    if (buffer_.size() > 0) {  // a pipelined request has begun already
      if (!first_) Arm(sh_->options.limits.header_timeout);
      return ReadHeader();
    }
    SetIdle(true);
    if (!first_) Arm(sh_->options.limits.idle_timeout);
    stream_.socket().async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this()](beast::error_code ec) { self->OnReadable(ec); });
  }

  void OnReadable(beast::error_code ec) {
    SetIdle(false);
    if (TimedOut(ec)) {
      // The first request gets its 408; a kept-alive connection that stays silent is just closed.
      if (first_) return HeaderTimeout();
      return Shutdown();
    }
    if (ec) return Shutdown();
    if (!first_) Arm(sh_->options.limits.header_timeout);
    ReadHeader();
  }

  void ReadHeader() {
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void HeaderTimeout() {
    Plain(http::status::request_timeout,
          fmt::format("request headers not received within {} s\n",
                      sh_->options.limits.header_timeout.count()),
          false);
  }

  void OnHeader(beast::error_code ec) {
    Disarm();
    const bool timed_out = TimedOut(ec);
    first_ = false;
    if (timed_out) return HeaderTimeout();
    if (ec == http::error::body_limit) {
      auto res = MakeResponse(http::status::payload_too_large, 11,
                              ErrorBody(fmt::format("request body larger than {} bytes",
                                                    sh_->options.limits.max_body_bytes)),
                              "application/json");
      SetCORS(*res, parser_->get());
      res->keep_alive(false);
      return WriteResponse(res);
    }
    if (ec == http::error::header_limit) {
      return Plain(http::status::request_header_fields_too_large, "request headers too large\n",
                   false);
    }
    if (ec) {
      if (ec == http::error::end_of_stream || ec == net::error::eof) return Shutdown();
      return Plain(http::status::bad_request, "malformed HTTP request\n", false);
    }
    const Request& req = parser_->get();
    std::string_view target = SV(req.target());
    std::string_view path = target.substr(0, target.find('?'));
    const bool has_body = !parser_->is_done();
    if (std::string_view host = SV(req[http::field::host]); !sh_->hosts->Allows(host)) {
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
    if (req.find(http::field::upgrade) != req.end()) return Upgrade();
    if (req.method() == http::verb::post && IsJSONContentType(SV(req[http::field::content_type]))) {
      // A body of unknown length (chunked) is counted at the largest size allowed.
      auto length = parser_->content_length();
      size_t need =
          has_body ? (length ? static_cast<size_t>(*length) : sh_->options.limits.max_body_bytes)
                   : 0;
      if (!lease_.Hold(need)) {
        platform::log::Event(platform::log::Level::kWarn)
            .Field("limit", sh_->options.limits.max_buffered_bytes)
            .Msg("request refused: too much request data is being received");
        auto res = MakeResponse(
            http::status::service_unavailable, req.version(),
            ErrorBody("the server is receiving too much request data; try again later"),
            "application/json");
        SetCORS(*res, req);
        res->keep_alive(false);
        return WriteResponse(res);
      }
      Arm(sh_->options.limits.body_timeout);
      return http::async_read(
          stream_, buffer_, *parser_,
          [self = shared_from_this()](beast::error_code e, size_t) { self->OnBody(e); });
    }
    auto res = MakeResponse(http::status::bad_request, req.version(),
                            ErrorBody("transport not supported"), "application/json");
    SetCORS(*res, req);
    res->keep_alive(!has_body && req.keep_alive());
    WriteResponse(res);
  }

  void OnBody(beast::error_code ec) {
    Disarm();
    const Request& req = parser_->get();
    if (TimedOut(ec)) {
      return Plain(http::status::request_timeout,
                   fmt::format("request body not received within {} s\n",
                               sh_->options.limits.body_timeout.count()),
                   false);
    }
    if (ec == http::error::body_limit) {
      auto res = MakeResponse(http::status::payload_too_large, req.version(),
                              ErrorBody(fmt::format("request body larger than {} bytes",
                                                    sh_->options.limits.max_body_bytes)),
                              "application/json");
      SetCORS(*res, req);
      res->keep_alive(false);
      return WriteResponse(res);
    }
    if (ec) return Shutdown();
    if (!sh_->Begin(/*ws_operation=*/false)) {
      auto res = MakeResponse(http::status::service_unavailable, req.version(),
                              ErrorBody("the server is shutting down"), "application/json");
      SetCORS(*res, req);
      res->keep_alive(false);
      return WriteResponse(res);
    }
    auto request = std::make_shared<Request>(parser_->release());
    auto self = shared_from_this();
    bool queued = sh_->posts->TryPost([self, request] {
      std::shared_ptr<Response> res;
      try {
        res = HandlePost(*self->sh_, *request);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n\n", e.what());
        res = MakeResponse(http::status::internal_server_error, request->version(),
                           ErrorBody("internal system error"), "application/json");
      }
      res->keep_alive(request->keep_alive());
      net::post(self->stream_.get_executor(),
                [self, res] { self->WriteResponse(res, /*ends_request=*/true); });
    });
    if (!queued) {
      sh_->End(false);
      auto res = MakeResponse(http::status::service_unavailable, request->version(),
                              ErrorBody("too many requests are waiting; try again later"),
                              "application/json");
      SetCORS(*res, *request);
      res->keep_alive(false);
      WriteResponse(res);
    }
  }

  void Upgrade() {
    const Request& req = parser_->get();
    if (!websocket::is_upgrade(req)) {
      return Plain(http::status::bad_request, "not a websocket upgrade request\n", false);
    }
    std::optional<Protocol> protocol = ChooseProtocol(SV(req[http::field::sec_websocket_protocol]));
    if (!protocol) {
      return Plain(http::status::bad_request, "unsupported websocket subprotocol\n", false);
    }
    stream_.expires_never();
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), sh_, *protocol, *id_);
    handed_over_ = true;
    sh_->connections->Replace(*id_, ws);
    ws->Accept(parser_->release());
  }

  void Plain(http::status status, std::string text, bool keep_alive) {
    auto res = MakeResponse(status, 11, std::move(text), "text/plain; charset=utf-8");
    res->keep_alive(keep_alive);
    WriteResponse(res);
  }

  void WriteResponse(std::shared_ptr<Response> res, bool ends_request = false) {
    stream_.expires_after(sh_->options.limits.write_timeout);
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, ends_request](beast::error_code ec, size_t) {
                        if (ends_request) self->sh_->End(false);
                        if (ec || !res->keep_alive()) return self->Shutdown();
                        self->AwaitRequest();
                      });
  }

  void Shutdown() {
    Disarm();
    lease_.Reset();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  // Starts the read deadline: when it passes, the pending read or wait ends (cancelled) and
  // TimedOut tells its handler why.
  void Arm(std::chrono::steady_clock::duration d) {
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

  void Disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  bool TimedOut(beast::error_code ec) const {
    return timed_out_ && ec == net::error::operation_aborted;
  }

  void SetIdle(bool idle) {
    if (idle_ == idle) return;
    idle_ = idle;
    sh_->connections->SetIdle(*id_, idle);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Shared> sh_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer deadline_;             // the read deadline of the current phase
  uint64_t deadline_generation_ = 0;       // tells a passed deadline from a replaced one
  bool timed_out_ = false;                 // the current deadline has passed
  BudgetLease lease_;                      // the body being received, of the buffered-data budget
  bool first_ = true;                      // no request read yet on this connection
  bool idle_ = false;                      // waiting for the first byte of a request
  std::optional<ConnectionTable::Id> id_;  // in the connection table; absent when refused
  bool handed_over_ = false;               // the table entry went to a WebSocket session
};

// Runs the I/O loop until it is stopped. A fault that escapes a connection's handler is logged and
// the loop goes on: that connection's work ends with it (its handler is gone), the others go on.
void RunIO(net::io_context& io) {
  while (true) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      platform::log::Event(platform::log::Level::kError)
          .Field("error", e.what())
          .Msg("fault while serving a connection; connection dropped");
    }
  }
}

void Accept(const std::shared_ptr<Shared>& sh) {
  sh->acceptor->async_accept(
      net::make_strand(*sh->ioc), [sh](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !sh->acceptor->is_open()) {
          return;
        }
        if (ec) {
          if (!sh->accept_failing) {
            platform::log::Event(platform::log::Level::kWarn)
                .Field("error", ec.message())
                .Msg("accepting connections failed; trying again shortly");
          }
          sh->accept_failing = true;
          sh->accept_backoff->expires_after(kAcceptBackoff);
          sh->accept_backoff->async_wait([sh](beast::error_code e) {
            if (!e && sh->acceptor->is_open()) Accept(sh);
          });
          return;
        }
        sh->accept_failing = false;
        auto session = std::make_shared<HttpSession>(std::move(socket), sh);
        std::optional<ConnectionTable::Id> id = sh->connections->Admit(session);
        if (!id) {
          session->Refuse();
        } else {
          session->Run(*id);
        }
        Accept(sh);
      });
}

}  // namespace

Server::Server(std::shared_ptr<const server::graph::generated::ExecutableSchema> schema,
               Options options)
    : shared_(std::make_shared<Shared>()) {
  shared_->schema = std::move(schema);
  shared_->options = std::move(options);
  shared_->hosts.emplace(shared_->options.host, shared_->options.allowed_hosts);
  const Limits& limits = shared_->options.limits;
  shared_->buffered = std::make_unique<ByteBudget>(
      limits.max_buffered_bytes, limits.small_request_reserve, limits.small_request_bytes);
  auto out = shared_->options.error_output;
  shared_->present = [out](GraphQLError e) { return PresentError(e, out); };
}

Server::~Server() {
  auto [ctx, cancel] = platform::context::WithTimeout(platform::context::Context::Background(),
                                                      std::chrono::seconds(5));
  Stop(ctx);
}

void Server::Start() {
  Shared& sh = *shared_;
  beast::error_code ec;
  net::ip::address address = net::ip::make_address(sh.options.host, ec);
  if (ec) {
    throw platform::errors::Errorf("listen tcp {}:{}: invalid address: {}", sh.options.host,
                                   sh.options.port, ec.message());
  }
  tcp::endpoint endpoint(address, sh.options.port);
  sh.acceptor.emplace(*sh.ioc);
  auto fail = [&](std::string_view what) {
    throw platform::errors::Errorf("listen tcp {}:{}: {}: {}", sh.options.host, sh.options.port,
                                   what, ec.message());
  };
  if (sh.acceptor->open(endpoint.protocol(), ec)) fail("open");
  if (sh.acceptor->set_option(net::socket_base::reuse_address(true), ec)) fail("set option");
  if (sh.acceptor->bind(endpoint, ec)) fail("bind");
  if (sh.acceptor->listen(net::socket_base::max_listen_connections, ec)) fail("listen");
  sh.port = sh.acceptor->local_endpoint(ec).port();
  sh.posts = std::make_unique<WorkQueue>(sh.options.workers, sh.options.limits.max_queued_requests);
  size_t max_connections = sh.options.limits.max_connections;
  if (max_connections == 0) max_connections = ConnectionsForDescriptors(DescriptorLimit());
  sh.connections = std::make_unique<ConnectionTable>(max_connections);
  sh.accept_backoff.emplace(*sh.ioc);
  Accept(shared_);
  for (size_t i = 0; i < std::max<size_t>(1, sh.options.io_threads); ++i) {
    sh.io_threads.emplace_back([io = sh.ioc.get()] { RunIO(*io); });
  }
}

uint16_t Server::Port() const { return shared_->port; }

size_t Server::BufferedBytes() const { return shared_->buffered->InUse(); }

void Server::Stop(const platform::context::Context& ctx) {
  Shared& sh = *shared_;
  std::vector<std::shared_ptr<WsSession>> sockets;
  {
    std::lock_guard lock(sh.mu);
    if (sh.stopping) return;
    sh.stopping = true;
    for (auto& [ptr, weak] : sh.sockets) {
      if (auto s = weak.lock()) sockets.push_back(std::move(s));
    }
  }
  if (sh.acceptor && !sh.io_threads.empty()) {
    std::promise<void> closed;
    net::post(*sh.ioc, [&] {
      beast::error_code ec;
      sh.acceptor->close(ec);
      sh.accept_backoff->cancel();
      closed.set_value();
    });
    closed.get_future().wait();
  }
  for (auto& s : sockets) s->CloseFromOutside(1001, "server shutting down");
  sockets.clear();
  {
    std::unique_lock lock(sh.mu);
    while (sh.busy > 0 && !ctx.Done()) sh.idle.wait_for(lock, std::chrono::milliseconds(20));
    // Clients get a moment to answer the close of their WebSockets.
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!sh.sockets.empty() && !ctx.Done() && std::chrono::steady_clock::now() < grace) {
      sh.idle.wait_for(lock, std::chrono::milliseconds(20));
    }
  }
  if (sh.posts) sh.posts->Stop();
  sh.ioc->stop();
  for (auto& t : sh.io_threads) {
    if (t.joinable()) t.join();
  }
  sh.io_threads.clear();
  sh.accept_backoff.reset();
  sh.acceptor.reset();
  sh.ioc.reset();
}

}  // namespace server::transport

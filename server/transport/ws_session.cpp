#include "server/transport/ws_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/graph/generated/executable_schema.h"
#include "server/transport/request_json.h"
#include "server/transport/server_state.h"

namespace server::transport {

namespace {

// A WebSocket message is read in pieces of this size; each piece is taken from the budget of
// buffered request data before it is read. The first piece of a message is not counted: every
// connection may hold that much.
constexpr size_t kFirstPieceBytes = 4 << 10;
constexpr size_t kPieceBytes = 64 << 10;

std::string TooManySubscriptions(const Limits& limits) {
  return fmt::format(
      "too many subscriptions started on this connection: at most {} at once, then {} a "
      "second; try again later",
      limits.subscription_burst, limits.subscriptions_per_second);
}

}  // namespace

WsSession::WsSession(tcp::socket socket, std::shared_ptr<ServerState> state, Protocol protocol,
                     ConnectionTable::Id id)
    : ws_(std::move(socket)),
      state_(std::move(state)),
      protocol_(protocol),
      subprotocol_(Subprotocol::Of(protocol)),
      id_(id),
      init_timer_(ws_.get_executor()),
      ka_timer_(ws_.get_executor()),
      stall_timer_(ws_.get_executor()),
      message_timer_(ws_.get_executor()),
      lease_(&state_->buffered),
      ops_(state_->connections.get(), id, state_->options.limits.max_connection_operations,
           state_->options.limits.subscription_burst,
           state_->options.limits.subscriptions_per_second) {
  std::tie(conn_ctx_, conn_cancel_) =
      platform::context::WithCancel(platform::context::Context::Background());
}

WsSession::~WsSession() { state_->connections->Remove(id_); }

void WsSession::CloseIfIdle() {
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    if (!self->ops_.Empty()) return;
    self->Close(kCloseTryAgainLater, "too many connections: closing the one idle longest");
  });
}

void WsSession::Accept(HttpRequest req) {
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = state_->options.limits.header_timeout;
  timeout.idle_timeout = state_->options.limits.idle_timeout;
  timeout.keep_alive_pings = true;  // a live client answers pings, so only dead peers time out
  ws_.set_option(timeout);
  std::string name(ProtocolName(protocol_));
  ws_.set_option(websocket::stream_base::decorator([name](websocket::response_type& res) {
    res.set(http::field::sec_websocket_protocol, name);
    res.set(http::field::server, "zembrio");
  }));
  ws_.read_message_max(state_->options.limits.max_message_bytes);
  auto req_ptr = std::make_shared<HttpRequest>(std::move(req));
  ws_.async_accept(
      *req_ptr, [self = shared_from_this(), req_ptr](beast::error_code ec) { self->OnAccept(ec); });
}

void WsSession::CloseFromOutside(uint16_t code, std::string reason) {
  conn_cancel_();
  net::post(ws_.get_executor(),
            [self = shared_from_this(), code, reason] { self->Close(code, reason); });
}

void WsSession::OnAccept(beast::error_code ec) {
  if (ec) {
    platform::log::Event(platform::log::Level::kWarn)
        .Field("error", ec.message())
        .Msg("websocket upgrade failed");
    return;
  }
  if (!state_->activity.AddSocket(this, weak_from_this())) {
    return Close(kCloseGoingAway, "server shutting down");
  }
  state_->connections->SetIdle(id_, true);  // until an operation starts
  // Close codes from kCloseCodeEnd on are no codes at all; the parser lets them through, and the
  // close would be echoed. The control callback sees the close before the echo leaves.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close && ws_.reason().code >= kCloseCodeEnd) {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("code", ws_.reason().code)
          .Msg("websocket closed with a code that is none; failing the connection");
      Fail(websocket::close_code::protocol_error);
    }
  });
  ws_.next_layer().OnReceiving([this](bool receiving) { TimeMessage(receiving); });
  // Each frame costs the server a pass of the reader, however little it carries: a message of
  // many empty frames is refused as one too large is.
  ws_.next_layer().LimitFrames(state_->options.limits.max_message_frames, [this] {
    platform::log::Event(platform::log::Level::kWarn)
        .Field("limit", state_->options.limits.max_message_frames)
        .Msg("websocket message of too many frames; connection closed");
    net::post(ws_.get_executor(),
              [self = shared_from_this()] { self->Fail(websocket::close_code::too_big); });
  });
  init_timer_.expires_after(state_->options.limits.init_timeout);
  init_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
    if (!e && !self->acked_) self->Close(kCloseInitTimeout, "Connection initialisation timeout");
  });
  Read();
}

// Reads the next piece of a message. Once a message is longer than its first piece, the buffer's
// whole capacity is held in the budget of buffered request data, taken before the buffer grows;
// when the budget has no room the connection is closed with kCloseTryAgainLater.
void WsSession::Read() {
  size_t have = read_buffer_.size();
  size_t piece = have == 0 ? kFirstPieceBytes : kPieceBytes;
  if (have > 0) {
    // The buffer grows as it would by itself (to twice its content, or more when the piece
    // needs it), but only after the budget granted the new size.
    size_t capacity = read_buffer_.capacity();
    size_t target = have + piece <= capacity ? capacity : std::max(have + piece, 2 * have);
    if (!lease_.Hold(target)) {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("limit", state_->options.limits.max_buffered_bytes)
          .Msg("websocket closed: too much request data is being received");
      read_buffer_.consume(have);
      read_buffer_.shrink_to_fit();
      lease_.Reset();
      return Close(kCloseTryAgainLater,
                   "the server is receiving too much request data; try again later");
    }
    read_buffer_.reserve(target);
  }
  ws_.async_read_some(
      read_buffer_, piece,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
}

void WsSession::OnRead(beast::error_code ec) {
  if (ec) {
    if (ec == websocket::error::message_too_big) {
      platform::log::Event(platform::log::Level::kWarn)
          .Field("limit", state_->options.limits.max_message_bytes)
          .Msg("websocket message too large; connection closed");
    }
    return Finish();
  }
  if (!ws_.is_message_done()) return Read();
  if (ws_.got_binary()) {
    read_buffer_.clear();
    if (read_buffer_.capacity() > kPieceBytes) read_buffer_.shrink_to_fit();
    lease_.Reset();
    Answer(subprotocol_.InvalidMessage("binary frames are not accepted"));
    return Read();
  }
  // The message's buffer goes to the workers whole; its bytes stay held in the budget (lease_)
  // until it has been parsed, and nothing more is read meanwhile.
  auto text = std::make_shared<beast::flat_buffer>(std::move(read_buffer_));
  read_buffer_ = beast::flat_buffer();
  const bool large = text->size() > state_->options.bulk_body_bytes;
  auto& pool = large ? *state_->bulk_workers : *state_->workers;
  if (!pool.TryPost([self = shared_from_this(), text, large] { self->Parse(text, large); })) {
    lease_.Reset();
    platform::log::Event(platform::log::Level::kWarn)
        .Msg("websocket closed: too many requests are waiting");
    return Close(kCloseTryAgainLater, "too many requests are waiting; try again later");
  }
}

// On a worker: reads the message, and the request of an operation it starts, then hands them to
// the strand.
void WsSession::Parse(const std::shared_ptr<beast::flat_buffer>& text, bool large) {
  ParsedMessage parsed;
  parsed.large = large;
  try {
    try {
      parsed.values = std::make_shared<BudgetLease>(&state_->parsed_values);
      RequestJson json = ReadRequestJson(
          std::string_view(static_cast<const char*>(text->data().data()), text->size()),
          state_->options.limits, parsed.values.get());
      if (json.outcome == RequestJson::Outcome::kBusy) {
        net::post(ws_.get_executor(), [self = shared_from_this()] {
          self->lease_.Reset();
          platform::log::Event(platform::log::Level::kWarn)
              .Msg("websocket closed: the server is reading too many request values");
          self->Close(kCloseTryAgainLater, std::string(kTooManyValuesMessage));
        });
        return;
      }
      if (json.outcome == RequestJson::Outcome::kMalformed) {
        throw platform::errors::Error(json.error);
      }
      parsed.message = ReadClientMessage(std::move(json.value));
      if (parsed.message.type == subprotocol_.StartType()) {
        try {
          parsed.request = RequestFromJSON(std::move(parsed.message.payload));
        } catch (const platform::errors::Error& e) {
          parsed.request_error = e.Text();
        }
        parsed.message.payload = nullptr;
      }
    } catch (const platform::errors::Error& e) {
      parsed.error = e.Text();
    }
  } catch (const std::exception& e) {
    // A fault in serving one message ends that connection, never the process.
    platform::log::Event(platform::log::Level::kError)
        .Field("error", e.what())
        .Msg("websocket message could not be served; connection closed");
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->lease_.Reset();
      self->Abort();
    });
    return;
  }
  net::post(ws_.get_executor(), [self = shared_from_this(), parsed = std::move(parsed)]() mutable {
    self->OnParsed(std::move(parsed));
  });
}

// On the strand: what the parsed message asks, then the next message.
void WsSession::OnParsed(ParsedMessage parsed) {
  lease_.Reset();
  if (finished_) return;
  try {
    Handle(std::move(parsed));
  } catch (const std::exception& e) {
    // A fault in serving one message ends that connection, never the process.
    platform::log::Event(platform::log::Level::kError)
        .Field("error", e.what())
        .Msg("websocket message could not be served; connection closed");
    return Abort();
  }
  if (!preparing_) Read();
}

// On the strand: the operation a message started has been prepared (or dropped); the connection
// reads on.
void WsSession::OnPrepared() {
  preparing_ = false;
  if (!finished_) Read();
}

// A message, or a frame between messages, must arrive whole within the time a request body has,
// from its first byte: the frame watch (frame_watch.h) tells when one began and when it ended,
// also when the WebSocket stream goes on reading without handing anything over (a message of
// empty frames trickled).
void WsSession::TimeMessage(bool receiving) {
  ++message_timing_;
  if (!receiving || finished_) {
    message_timer_.cancel();
    return;
  }
  message_timer_.expires_after(state_->options.limits.body_timeout);
  message_timer_.async_wait(
      [self = shared_from_this(), timing = message_timing_](beast::error_code e) {
        if (e || timing != self->message_timing_) return;
        platform::log::Event(platform::log::Level::kWarn)
            .Field("limit_s", self->state_->options.limits.body_timeout.count())
            .Msg("websocket message not finished in time; connection closed");
        self->Fail(websocket::close_code::policy_error);
      });
}

// Fails the connection: sends a close frame with code unless a message is being written (Beast
// would write its own close after it; it is written here, directly on the socket, so that the
// close the peer sent is not echoed), then drops the connection.
void WsSession::Fail(websocket::close_code code) {
  if (!writing_ && !closing_ && !finished_) {
    const auto c = static_cast<uint16_t>(code);
    const unsigned char frame[] = {0x88, 0x02, static_cast<unsigned char>(c >> 8),
                                   static_cast<unsigned char>(c & 0xff)};
    beast::error_code ec;
    net::write(beast::get_lowest_layer(ws_).socket(), net::buffer(frame), ec);
  }
  Abort();
}

// Drops the connection at once, without a close handshake.
void WsSession::Abort() {
  beast::error_code ec;
  beast::get_lowest_layer(ws_).socket().close(ec);
  Finish();
}

void WsSession::Answer(Reply reply) {
  switch (reply.action) {
    case Reply::Action::kNothing:
      return;
    case Reply::Action::kSend:
      return Send(std::move(reply.text));
    case Reply::Action::kClose:
      return Close(reply.code, std::move(reply.text));
  }
}

void WsSession::Handle(ParsedMessage parsed) {
  if (parsed.error) return Answer(subprotocol_.InvalidMessage(*parsed.error));
  const ClientMessage& m = parsed.message;
  if (m.type == "connection_init") {
    if (acked_) return Answer(subprotocol_.RepeatedInit());
    acked_ = true;
    init_timer_.cancel();
    Send(AckMessage());
    if (subprotocol_.KeepAliveAtAck()) Send(KeepAliveMessage(protocol_));
    return KeepAlive();
  }
  if (m.type == subprotocol_.StartType()) {
    if (!acked_) return Answer(subprotocol_.NotInitialised(m.id));
    if (m.id.empty()) return Answer(subprotocol_.MissingId());
    const std::string id = m.id;  // parsed moves away
    return StartOperation(id, std::move(parsed));
  }
  if (m.type == subprotocol_.StopType()) {
    // Where every end is completed, the client hears of the stop at once, before anything it
    // sends next is read: an id it uses again after that "complete" names the new operation alone.
    if (ops_.Stop(m.id) && subprotocol_.CompletesEveryEnd()) Send(CompleteMessage(m.id));
    return;
  }
  if (std::optional<Reply> reply = subprotocol_.OwnMessage(m.type)) return Answer(*reply);
  Answer(subprotocol_.UnknownType(m.id, m.type));
}

// Runs fn; an error ends the operation with an error message, and a fault ends it alone. False
// when either ended it.
template <typename Fn>
bool WsSession::Guarded(const OperationTicket& ticket, const platform::context::Context& ctx,
                        Fn fn) {
  std::string message;
  try {
    fn();
    return true;
  } catch (const platform::errors::Error& e) {
    // The operation ended with an error of its own (a subscription closed for being slow).
    message = e.Text();
  } catch (const std::exception& e) {
    platform::log::Event(platform::log::Level::kError)
        .Field("error", e.what())
        .Msg("websocket operation failed");
    message = "internal system error";
  }
  // A run the client stopped (its context ended with the stop) hears nothing more.
  std::vector<std::string> messages;
  if (!ctx.Done()) {
    messages = Failure(ticket.id, {state_->present({std::move(message), {}, {}, {}})});
  }
  End(ticket, std::move(messages), /*wait=*/false);
  return false;
}

// Registers the operation and hands it to the workers. At most max_connection_operations run on
// one connection, and max_operations on all, the last operation_reserve of them only for
// connections running fewer than reserve_connection_operations.
void WsSession::StartOperation(const std::string& id, ParsedMessage parsed) {
  if (!parsed.request) {
    return Send(ErrorMessage(protocol_, id, {{parsed.request_error, {}, {}, {}}}));
  }
  platform::graphql::Request request = std::move(*parsed.request);
  auto [ctx, cancel] = platform::context::WithCancel(conn_ctx_);
  OperationRegistry::Added added = ops_.Add(id, cancel);
  switch (added.result) {
    case OperationRegistry::AddResult::kAdded:
      break;
    case OperationRegistry::AddResult::kDuplicate:
      return Answer(subprotocol_.DuplicateId(id));
    case OperationRegistry::AddResult::kFull:
      return Send(ErrorMessage(
          protocol_, id,
          {{fmt::format("too many operations on this connection: at most {} run at once",
                        ops_.limit()),
            {},
            {},
            {}}}));
  }
  std::shared_ptr<OperationSlot> slot = OperationSlot::Take(
      std::shared_ptr<ServerActivity>(state_, &state_->activity), ops_.Size() - 1);
  const OperationTicket& ticket = added.ticket;
  if (!slot) {
    ops_.Remove(ticket);
    return Send(ErrorMessage(protocol_, id,
                             {{"too many operations are running; try again later", {}, {}, {}}}));
  }
  auto moved = std::make_shared<platform::graphql::Request>(std::move(request));
  // The connection reads nothing more until the operation is prepared: one message at a time of
  // a connection costs the workers, however fast it sends them. Whoever lets the pause go last
  // (the task once it prepared the operation, or a queue that drops it) resumes reading.
  preparing_ = true;
  std::shared_ptr<void> pause(
      nullptr, [self = shared_from_this(), values = std::move(parsed.values)](void*) {
        net::post(self->ws_.get_executor(), [self] { self->OnPrepared(); });
      });
  // The operation of a large message is prepared where the message was read, so that what its
  // request holds is taken apart away from the workers that answer reads.
  auto& pool = parsed.large ? *state_->bulk_workers : *state_->workers;
  bool queued = pool.TryPost(
      [self = shared_from_this(), ticket, moved, ctx = ctx, slot,
       pause = std::move(pause)]() mutable {
        self->RunOperation(ticket, std::move(*moved), ctx, slot, std::move(pause));
      },
      id_);
  if (!queued) {
    slot.reset();
    ops_.Remove(ticket);
    Send(ErrorMessage(protocol_, id,
                      {{"too many requests are waiting; try again later", {}, {}, {}}}));
  }
}

// On a worker: prepares the operation. A query runs here (one that looks heavy, or turns heavy as
// it runs, on the heavy workers), a mutation on the bulk workers; a subscription, which waits for
// events, goes on on a task of its own. Whichever task ends the operation lets its slot go last.
void WsSession::RunOperation(const OperationTicket& ticket, platform::graphql::Request request,
                             const platform::context::Context& ctx,
                             std::shared_ptr<OperationSlot> slot,
                             std::shared_ptr<void> reading_pause) {
  Guarded(ticket, ctx, [&] {
    auto watch = std::make_shared<server::graph::generated::SubscriptionWatch>();
    auto watched = std::make_shared<WatchedSubscription>(ticket, ctx);
    watch->wake = [weak = weak_from_this(),
                   weak_watched = std::weak_ptr<WatchedSubscription>(watched)] {
      auto self = weak.lock();
      auto w = weak_watched.lock();
      if (self && w) self->Wake(w);
    };
    auto op = std::make_shared<Operation>(
        *state_->schema, std::move(request),
        ctx.WithValue(&server::graph::generated::kSubscriptionWatchKey, watch), state_->present,
        /*defer=*/true);
    if (!op->RequestErrors().empty()) {
      End(ticket, Failure(ticket.id, op->RequestErrors()), /*wait=*/false);
      return;
    }
    if (op->IsSubscription() && !ops_.TakeSubscriptionStart()) {
      // Past the connection's allowance of starts: ended at once (its queue leaves the entity
      // stream with op, once the watch no longer holds it), so that a client subscribing and
      // completing in a loop costs little.
      watch->ready = nullptr;
      End(ticket, Failure(ticket.id, {{TooManySubscriptions(state_->options.limits), {}, {}, {}}}),
          /*wait=*/false);
      return;
    }
    reading_pause.reset();  // prepared: the connection reads on while it runs
    if (op->IsSubscription() && watch->ready) {
      // Woken by the event stream: no thread waits for its events.
      watched->op = op;
      // Taken out of the watch: the context that holds the watch outlives the operation (the
      // event queue keeps it), and the queue must not be kept by it.
      watched->ready = std::move(watch->ready);
      watch->ready = nullptr;
      ops_.Keep(watched);
      watched->on_cancel = ctx.OnCancel(watch->wake);
      watched->slot = std::move(slot);
      if (!state_->workers->PostOverCapacity(
              [self = shared_from_this(), watched] { self->Drain(watched); })) {
        EndWatched(watched);
      }
      return;
    }
    if (op->IsSubscription()) {
      // Its event queue cannot be watched: a thread waits for its events. Stop joins it once the
      // connection's context has ended it.
      state_->subscription_threads.Start([self = shared_from_this(), ticket, op, ctx,
                                          slot = std::move(slot)]() mutable {
        self->Guarded(ticket, ctx, [&] { self->Deliver(ticket, op, ctx, slot, /*wait=*/true); });
        // This thread may hold the session's last reference: it is let go before the slot,
        // after which a stopping server may go on to tear down what the session's socket
        // belongs to.
        op.reset();
        self.reset();
        slot.reset();
      });
      return;
    }
    if (op->IsMutation()) {
      // A mutation's waits (for room in the assembly queue, for its flush) hold no worker a read
      // needs.
      if (HandOff(*state_->bulk_workers, ticket, op, ctx, slot, /*bounded=*/false)) return;
    } else if (op->IsHeavy()) {
      return QueueHeavy(ticket, op, ctx, slot);
    }
    // A worker never waits for a client that does not read: the messages of one query are few.
    Deliver(ticket, op, ctx, slot, /*wait=*/false);
  });
}

// Hands the rest of the operation to pool, where the connection takes its turn with the others:
// bounded, within the pool's bounds of tasks waiting (of all, and of one connection), as a POST
// request; otherwise beyond them, as the follow-up of work already admitted. False when the pool
// has no room or has stopped.
bool WsSession::HandOff(platform::concurrency::WorkerPool& pool, const OperationTicket& ticket,
                        const std::shared_ptr<Operation>& op, const platform::context::Context& ctx,
                        const std::shared_ptr<OperationSlot>& slot, bool bounded) {
  auto task = [self = shared_from_this(), ticket, op, ctx, slot] {
    self->Guarded(ticket, ctx, [&] { self->Deliver(ticket, op, ctx, slot, /*wait=*/false); });
  };
  return bounded ? pool.TryPost(std::move(task), id_) : pool.PostOverCapacity(std::move(task), id_);
}

// Queues a heavy query that has answered nothing yet on the heavy workers, within their bounds;
// refused, it ends with an error.
void WsSession::QueueHeavy(const OperationTicket& ticket, const std::shared_ptr<Operation>& op,
                           const platform::context::Context& ctx,
                           const std::shared_ptr<OperationSlot>& slot) {
  if (HandOff(*state_->heavy_workers, ticket, op, ctx, slot, /*bounded=*/true)) return;
  std::vector<std::string> messages;
  if (!ctx.Done()) {
    messages = Failure(ticket.id, {{"too many requests are waiting; try again later", {}, {}, {}}});
  }
  End(ticket, std::move(messages), /*wait=*/false);
}

// From any thread: makes sure a drain of w runs after this call.
void WsSession::Wake(const std::shared_ptr<WatchedSubscription>& w) {
  if (!w->Schedule()) return;
  bool queued =
      state_->workers->PostOverCapacity([self = shared_from_this(), w] { self->Drain(w); });
  if (!queued) w->Unschedule();
}

// Posts the operation's responses while more() holds. kEnded when the operation is over: it has
// no more responses, its context ended, it failed (answered with an error), or the connection
// is gone; kPaused when more() said stop first. A query that turned heavy as it ran
// (Operation::Next) answers kMoved when it is to run again from its start, and kMovedOn, once the
// response that call answered is posted, when the rest of it is to follow elsewhere.
template <typename More>
WsSession::Forwarded WsSession::Forward(const OperationTicket& ticket, Operation& op,
                                        const platform::context::Context& ctx, bool wait,
                                        More more) {
  while (more()) {
    const bool heavy = op.IsHeavy();
    bool failed = false;
    std::optional<std::string> response = op.Next(ctx, &failed);
    const bool moved = !heavy && op.IsHeavy();
    if (ctx.Done()) return Forwarded::kEnded;
    if (!response) return moved ? Forwarded::kMoved : Forwarded::kEnded;
    if (failed) {
      Post(ticket, ErrorMessage(protocol_, ticket.id, {{"internal system error", {}, {}, {}}}),
           nullptr, wait);
      return Forwarded::kEnded;
    }
    if (!Post(ticket, ResultMessage(protocol_, ticket.id, *response), &ctx, wait)) {
      return Forwarded::kEnded;
    }
    if (moved) return Forwarded::kMovedOn;
  }
  return Forwarded::kPaused;
}

// On a worker: answers every event that can be taken now. While kMaxQueuedMessages wait for the
// writer it stops (a client that does not read holds its subscriptions back) and is woken again
// when the writer has caught up.
void WsSession::Drain(const std::shared_ptr<WatchedSubscription>& w) {
  const platform::context::Context& ctx = w->ctx();
  while (true) {
    w->BeginPass();
    Forwarded forwarded = Forwarded::kPaused;
    bool ran = Guarded(w->ticket(), ctx, [&] {
      forwarded = Forward(w->ticket(), *w->op, ctx, /*wait=*/false,
                          [&] { return (ctx.Done() || w->ready()) && !window_.ParkIfFull(w); });
    });
    if (!ran) return EndWatched(w);
    if (forwarded != Forwarded::kPaused) {  // a subscription never moves
      End(w->ticket(), {CompleteMessage(w->ticket().id)}, /*wait=*/false);
      return EndWatched(w);
    }
    if (w->EndPass()) return;
  }
}

void WsSession::EndWatched(const std::shared_ptr<WatchedSubscription>& w) {
  w->MarkDone();
  w->on_cancel = {};  // with no lock held: unsubscribing takes the context's lock
  w->op.reset();
  ops_.Drop(w);
  w->slot.reset();
}

// Every response of the operation, then its completion. A query that turns heavy as it runs goes
// on in the lane of heavy reads: from its start, queued as a heavy query is; or, once its first
// response went out, with its deferred groups, which are the rest of an operation under way
// (queued beyond the lane's bounds, and run here once the lane has stopped).
void WsSession::Deliver(const OperationTicket& ticket, const std::shared_ptr<Operation>& op,
                        const platform::context::Context& ctx,
                        const std::shared_ptr<OperationSlot>& slot, bool wait) {
  while (true) {
    const Forwarded forwarded = Forward(ticket, *op, ctx, wait, [&] { return !ctx.Done(); });
    if (forwarded == Forwarded::kMoved) return QueueHeavy(ticket, op, ctx, slot);
    if (forwarded != Forwarded::kMovedOn) break;
    if (HandOff(*state_->heavy_workers, ticket, op, ctx, slot, /*bounded=*/false)) return;
  }
  End(ticket, {CompleteMessage(ticket.id)}, wait);
}

// From the task that ends an operation's run, after its last Post: on the strand, removes the
// run's registration and sends messages (its "complete", or its failure) when the run was still
// registered, in the same step, so that the client hears of the end only once the id is free
// again. A run the client stopped sends nothing: where the subprotocol completes every end, its
// "complete" went out at the stop. Waits for room in the window as Post does.
void WsSession::End(const OperationTicket& ticket, std::vector<std::string> messages, bool wait) {
  std::vector<std::shared_ptr<std::string>> texts;
  for (std::string& m : messages) {
    if (!window_.Acquire(nullptr, wait)) break;  // the connection has closed
    texts.push_back(std::make_shared<std::string>(std::move(m)));
  }
  net::post(ws_.get_executor(), [self = shared_from_this(), ticket, texts = std::move(texts)] {
    const bool registered = self->ops_.Remove(ticket);
    for (const auto& text : texts) {
      if (registered) {
        self->Enqueue(text, true);
      } else {
        self->Written();
      }
    }
  });
}

// The messages of an operation that failed as a whole: its error message, followed by
// "complete" where the subprotocol completes every end.
std::vector<std::string> WsSession::Failure(
    const std::string& id,
    const std::vector<platform::graphql::language::GraphQLError>& errors) const {
  std::vector<std::string> messages{ErrorMessage(protocol_, id, errors)};
  if (subprotocol_.CompletesEveryEnd()) messages.push_back(CompleteMessage(id));
  return messages;
}

// From an operation's task: queues a message of the run ticket names, waiting (when wait is set)
// while kMaxQueuedMessages wait for the writer (a client that does not read holds its
// subscriptions back, never the server). False when the connection has closed or ctx ended. On
// the strand, the message is dropped when the client has stopped the run meanwhile.
bool WsSession::Post(const OperationTicket& ticket, std::string message,
                     const platform::context::Context* ctx, bool wait) {
  if (!window_.Acquire(ctx, wait)) return false;
  auto text = std::make_shared<std::string>(std::move(message));
  net::post(ws_.get_executor(), [self = shared_from_this(), ticket, text] {
    if (!self->ops_.Registered(ticket)) return self->Written();
    self->Enqueue(text, true);
  });
  return true;
}

void WsSession::Send(std::string message) {
  Enqueue(std::make_shared<std::string>(std::move(message)), false);
}

void WsSession::Enqueue(std::shared_ptr<std::string> text, bool counted) {
  if (closing_ || finished_) {
    if (counted) Written();
    return;
  }
  outbox_.push_back({std::move(text), counted});
  if (!writing_) Write();
}

void WsSession::Write() {
  writing_ = true;
  ws_.text(true);
  stall_timer_.expires_after(state_->options.limits.write_timeout);
  stall_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    // A client that takes nothing for this long is dropped.
    if (!ec) beast::get_lowest_layer(self->ws_).socket().close();
  });
  ws_.async_write(net::buffer(*outbox_.front().text),
                  [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
}

void WsSession::OnWrite(beast::error_code ec) {
  stall_timer_.cancel();
  writing_ = false;
  if (outbox_.front().counted) Written();
  outbox_.pop_front();
  if (ec) return Finish();
  if (pending_close_) return DoClose();
  if (!outbox_.empty()) Write();
}

void WsSession::Written() {
  for (const auto& w : window_.Release()) Wake(w);
}

void WsSession::KeepAlive() {
  ka_timer_.expires_after(state_->options.keep_alive);
  ka_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->closing_ || self->finished_) return;
    self->Send(KeepAliveMessage(self->protocol_));
    self->KeepAlive();
  });
}

void WsSession::Close(uint16_t code, std::string reason) {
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

void WsSession::DoClose() {
  pending_close_ = false;
  ws_.async_close(close_reason_, [self = shared_from_this()](beast::error_code) {
    // The read loop ends when the peer answers (or the timeout gives up).
  });
}

// The connection is over: every operation ends, nothing more is written.
void WsSession::Finish() {
  if (finished_) return;
  finished_ = true;
  lease_.Reset();
  init_timer_.cancel();
  ka_timer_.cancel();
  stall_timer_.cancel();
  ++message_timing_;
  message_timer_.cancel();
  conn_cancel_();
  for (const auto& w : window_.Close()) Wake(w);
  state_->activity.RemoveSocket(this);
}

}  // namespace server::transport

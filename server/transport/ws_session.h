// One WebSocket connection of /graphql, in either subprotocol (protocol.h); what the two do
// differently is the Subprotocol's (subprotocol.h), the session does the rest alike.
//
// Messages are read on the connection's strand, piece by piece, each piece held in the budget
// of buffered request data. A message read whole is parsed (its JSON, and the request of an
// operation it starts) on the workers, a large one on the bulk workers, as POST bodies are: the
// I/O threads never parse. The connection reads nothing more until its message is parsed, and
// the message's bytes stay held in the budget until then; what it asks is then handled on the
// strand, in the order the messages came; an operation it starts is prepared (parsed, validated,
// its variables coerced) on the workers before the connection reads on. Operations run on the
// server's workers, in the lanes POST requests take: a mutation on the bulk workers; a query that
// looks heavy on the heavy workers (within their bounds of queries waiting, of all connections
// and of one); any other query where it was prepared, its reads' work metered, and on the heavy
// workers from where Operation::Next moves it (its start, or the deferred groups after its first
// response); in every lane the connections take turns. A
// subscription whose events can be watched is drained on the workers when they arrive
// (WatchedSubscription); any other subscription gets a thread of its own from the state's
// subscription_threads. Each operation holds an
// OperationSlot of the server's activity (server_activity.h) from its start until the task that
// ends it lets go. Operations hand their messages to the strand's writer; at most
// kMaxQueuedMessages of theirs wait for it, so a client that does not read holds back its own
// subscriptions, never the server.
//
// Each run of an operation is registered under the client's id with a generation of its own
// (operation_ticket.h). Its messages and its end reach the strand in the order its task made
// them; there, the end removes that run's registration alone, and sends its last messages
// ("complete", or an error) only while the run is registered; a message of a run the client has
// stopped is dropped. So once the client has stopped an operation (and, in graphql-ws, heard its
// "complete", sent at the stop), the id may start another at once, and nothing of the earlier
// run reaches the client under it.
//
// Threads and locks:
// - The members marked "strand only" are touched only by handlers on the connection's strand.
// - The session has no lock of its own. The running operations (operation_registry.h) and the
//   messages on their way to the writer (outbound_window.h) are thread-safe objects with their
//   own locks; the lock order is stated there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/concurrency/worker_pool.h"
#include "platform/context/context.h"
#include "server/transport/beast.h"
#include "server/transport/budget_lease.h"
#include "server/transport/connection_table.h"
#include "server/transport/frame_watch.h"
#include "server/transport/operation.h"
#include "server/transport/operation_registry.h"
#include "server/transport/operation_ticket.h"
#include "server/transport/outbound_window.h"
#include "server/transport/protocol.h"
#include "server/transport/server_activity.h"
#include "server/transport/subprotocol.h"
#include "server/transport/watched_subscription.h"

namespace server::transport {

class ServerState;

class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
 public:
  // Operation messages that may wait for the writer, per connection.
  static constexpr size_t kMaxQueuedMessages = 16;

  // id: the connection's entry in the connection table, removed when the session ends.
  WsSession(tcp::socket socket, std::shared_ptr<ServerState> state, Protocol protocol,
            ConnectionTable::Id id);
  ~WsSession() override;
  WsSession(const WsSession&) = delete;
  WsSession& operator=(const WsSession&) = delete;

  // Closes the connection when no operation runs on it.
  void CloseIfIdle() override;
  // Completes the upgrade that req asked for, then serves the connection.
  void Accept(HttpRequest req);
  // From any thread: ends every operation of the connection and closes it with code and reason.
  void CloseFromOutside(uint16_t code, std::string reason);

 private:
  struct Outgoing {
    std::shared_ptr<std::string> text;
    bool counted;  // posted by an operation: counts against kMaxQueuedMessages
  };

  // On the strand: reading and answering the client's messages.
  void OnAccept(beast::error_code ec);
  void Read();
  void OnRead(beast::error_code ec);
  void Abort();
  void Fail(websocket::close_code code);
  void TimeMessage(bool receiving);
  // A message as the workers read it: the client's message, with the request of an operation it
  // starts; or why it could not be read.
  struct ParsedMessage {
    ClientMessage message;
    std::optional<platform::graphql::Request> request;
    std::string request_error;         // set when the payload of a start holds no request
    std::optional<std::string> error;  // set when the message could not be read
    bool large = false;  // read on the bulk workers, where its operation is prepared too
    // The message's JSON values held in the server's budget of parsed values, until the operation
    // it starts is prepared (or the message is handled).
    std::shared_ptr<BudgetLease> values;
  };
  void Parse(const std::shared_ptr<beast::flat_buffer>& text, bool large);
  void OnParsed(ParsedMessage parsed);
  void Handle(ParsedMessage parsed);
  void Answer(Reply reply);

  // The operations.
  void StartOperation(const std::string& id, ParsedMessage parsed);
  void RunOperation(const OperationTicket& ticket, platform::graphql::Request request,
                    const platform::context::Context& ctx, std::shared_ptr<OperationSlot> slot,
                    std::shared_ptr<void> reading_pause);
  void OnPrepared();
  void Wake(const std::shared_ptr<WatchedSubscription>& w);
  void Drain(const std::shared_ptr<WatchedSubscription>& w);
  void EndWatched(const std::shared_ptr<WatchedSubscription>& w);
  void Deliver(const OperationTicket& ticket, const std::shared_ptr<Operation>& op,
               const platform::context::Context& ctx, const std::shared_ptr<OperationSlot>& slot,
               bool wait);
  bool HandOff(platform::concurrency::WorkerPool& pool, const OperationTicket& ticket,
               const std::shared_ptr<Operation>& op, const platform::context::Context& ctx,
               const std::shared_ptr<OperationSlot>& slot, bool bounded);
  void QueueHeavy(const OperationTicket& ticket, const std::shared_ptr<Operation>& op,
                  const platform::context::Context& ctx,
                  const std::shared_ptr<OperationSlot>& slot);
  enum class Forwarded { kEnded, kPaused, kMoved, kMovedOn };
  template <typename More>
  Forwarded Forward(const OperationTicket& ticket, Operation& op,
                    const platform::context::Context& ctx, bool wait, More more);
  void End(const OperationTicket& ticket, std::vector<std::string> messages, bool wait);
  std::vector<std::string> Failure(
      const std::string& id,
      const std::vector<platform::graphql::language::GraphQLError>& errors) const;
  template <typename Fn>
  bool Guarded(const OperationTicket& ticket, const platform::context::Context& ctx, Fn fn);

  // Writing.
  bool Post(const OperationTicket& ticket, std::string message,
            const platform::context::Context* ctx, bool wait);
  void Send(std::string message);
  void Enqueue(std::shared_ptr<std::string> text, bool counted);
  void Write();
  void OnWrite(beast::error_code ec);
  void Written();
  void KeepAlive();
  void Close(uint16_t code, std::string reason);
  void DoClose();
  void Finish();

  websocket::stream<FrameWatchStream<beast::tcp_stream>> ws_;
  const std::shared_ptr<ServerState> state_;
  const Protocol protocol_;
  const Subprotocol& subprotocol_;  // what the protocol does differently
  const ConnectionTable::Id id_;
  // Strand only:
  beast::flat_buffer read_buffer_;
  net::steady_timer init_timer_;
  net::steady_timer ka_timer_;
  net::steady_timer stall_timer_;
  // What the client began to send (a message, or a frame) must have arrived before it expires.
  net::steady_timer message_timer_;
  uint64_t message_timing_ = 0;  // counts the waits of message_timer_: a stale one does nothing
  BudgetLease lease_;            // the message being received, of the buffered-data budget
  std::deque<Outgoing> outbox_;
  bool writing_ = false;
  bool acked_ = false;
  bool closing_ = false;
  bool pending_close_ = false;
  bool finished_ = false;
  bool preparing_ = false;  // an operation the client started is being prepared: no reading
  websocket::close_reason close_reason_;

  // Set by the constructor; cancelling is thread-safe.
  platform::context::Context conn_ctx_ = platform::context::Context::Background();
  platform::context::CancelFunc conn_cancel_;  // ends every operation of the connection

  OperationRegistry ops_;  // the operations running on the connection
  // The operation messages on their way to the writer.
  OutboundWindow window_{kMaxQueuedMessages};
};

}  // namespace server::transport

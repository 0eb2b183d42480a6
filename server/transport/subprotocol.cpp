/*
 * Turns a client's messages and mistakes into Reply values for the two WebSocket subprotocols.
 * Nothing here touches a connection: the caller carries out the send or the close. Subprotocol::Of
 * picks the implementation, and neither class has any state, so one object of each is enough.
 */
#include "server/transport/subprotocol.h"

#include <fmt/format.h>

namespace server::transport {
namespace {

// graphql-transport-ws: every mistake closes the connection.
class TransportWS : public Subprotocol {
 public:
  std::string_view StartType() const override { return "subscribe"; }
  std::string_view StopType() const override { return "complete"; }
  std::optional<Reply> OwnMessage(std::string_view type) const override {
    if (type == "ping") return Reply::Send(PongMessage());
    // Nothing() still says the type was recognised, where nullopt would say it is not one of this
    // subprotocol's own.
    if (type == "pong") return Reply::Nothing();
    return std::nullopt;
  }
  bool KeepAliveAtAck() const override { return false; }
  bool CompletesEveryEnd() const override { return false; }

  Reply InvalidMessage(std::string_view detail) const override {
    return Reply::Close(kCloseBadRequest, fmt::format("Invalid message received: {}", detail));
  }
  Reply RepeatedInit() const override {
    return Reply::Close(kCloseTooManyInits, "Too many initialisation requests");
  }
  Reply NotInitialised(std::string_view) const override {
    return Reply::Close(kCloseUnauthorized, "Unauthorized");
  }
  // Built on InvalidMessage, so the close reason reads "Invalid message received: a subscribe
  // needs an id".
  Reply MissingId() const override { return InvalidMessage("a subscribe needs an id"); }
  // The id is not used, as the close ends the whole connection and not one operation.
  Reply UnknownType(std::string_view, std::string_view type) const override {
    return InvalidMessage(fmt::format("unknown type {}", type));
  }
  Reply DuplicateId(std::string_view id) const override {
    return Reply::Close(kCloseSubscriberExists,
                        fmt::format("Subscriber for {} already exists", id));
  }
};

// graphql-ws: a mistake is answered with a message, and the connection goes on.
class GraphQLWS : public Subprotocol {
 public:
  std::string_view StartType() const override { return "start"; }
  std::string_view StopType() const override { return "stop"; }
  std::optional<Reply> OwnMessage(std::string_view type) const override {
    if (type == "connection_terminate") return Reply::Close(kCloseNormal, "");
    return std::nullopt;
  }
  bool KeepAliveAtAck() const override { return true; }
  bool CompletesEveryEnd() const override { return true; }

  Reply InvalidMessage(std::string_view detail) const override {
    return Reply::Send(ConnectionErrorMessage(fmt::format("invalid message: {}", detail)));
  }
  // A repeated connection_init is ignored: no second acknowledgement and no error.
  Reply RepeatedInit() const override { return Reply::Nothing(); }
  Reply NotInitialised(std::string_view id) const override {
    return OperationError(id, "connection not initialised");
  }
  // With no id there is no operation to name, so the error is one of the connection and not an
  // OperationError.
  Reply MissingId() const override {
    return Reply::Send(ConnectionErrorMessage("a start message needs an id"));
  }
  Reply UnknownType(std::string_view id, std::string_view type) const override {
    return OperationError(id, fmt::format("unknown message type {}", type));
  }
  Reply DuplicateId(std::string_view id) const override {
    return OperationError(id, "operation id already in use");
  }

 private:
  static Reply OperationError(std::string_view id, std::string message) {
    // The braces make a list of one error that has a message and leaves its other three fields
    // empty.
    return Reply::Send(ErrorMessage(Protocol::kGraphQLWS, id, {{std::move(message), {}, {}, {}}}));
  }
};

}  // namespace

// The objects are made at the first call, which C++ makes safe across threads, and last until the
// program ends, so a session may keep the reference. A value other than kTransportWS gets the
// graphql-ws object.
const Subprotocol& Subprotocol::Of(Protocol p) {
  static const TransportWS kTransportWS;
  static const GraphQLWS kGraphQLWS;
  if (p == Protocol::kTransportWS) return kTransportWS;
  return kGraphQLWS;
}

}  // namespace server::transport

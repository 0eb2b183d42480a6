// What the two WebSocket subprotocols do differently when serving a connection (protocol.h has
// their message forms): which messages start and stop an operation, which messages only one of
// them knows, when the end of an operation is followed by "complete", and how a client's mistake
// is answered. graphql-transport-ws closes the connection with a code of its own;
// graphql-ws answers with a message and goes on.
//
// The two objects are constants, shared by every session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/transport/protocol.h"

namespace server::transport {

// What a session does in answer to a client's message: nothing, send a message, or close the
// connection.
struct Reply {
  enum class Action { kNothing, kSend, kClose };
  Action action = Action::kNothing;
  uint16_t code = 0;  // kClose: the close code
  std::string text;   // kSend: the message; kClose: the close reason

  static Reply Nothing() { return {}; }
  static Reply Send(std::string message) { return {Action::kSend, 0, std::move(message)}; }
  static Reply Close(uint16_t code, std::string reason) {
    return {Action::kClose, code, std::move(reason)};
  }
};

class Subprotocol {
 public:
  static const Subprotocol& Of(Protocol p);
  virtual ~Subprotocol() = default;

  // The client's message that starts an operation ("subscribe", "start") and the one that stops
  // it ("complete", "stop").
  virtual std::string_view StartType() const = 0;
  virtual std::string_view StopType() const = 0;
  // The reply to a message of a type only this subprotocol knows (ping and pong;
  // connection_terminate); nullopt when type is none of them.
  virtual std::optional<Reply> OwnMessage(std::string_view type) const = 0;
  // Whether a keep-alive follows the acknowledgement at once, rather than after the first
  // interval.
  virtual bool KeepAliveAtAck() const = 0;
  // Whether every end of an operation is followed by "complete": also an end in error, and one
  // the client asked for. Otherwise "complete" ends only an operation that ran to its end while
  // the client still wanted it.
  virtual bool CompletesEveryEnd() const = 0;

  // The replies to a client's mistakes.
  // A message that could not be read (detail says why), or a binary one.
  virtual Reply InvalidMessage(std::string_view detail) const = 0;
  // A second connection_init.
  virtual Reply RepeatedInit() const = 0;
  // An operation started before connection_init.
  virtual Reply NotInitialised(std::string_view id) const = 0;
  // An operation started without an id.
  virtual Reply MissingId() const = 0;
  // A message of a type the subprotocol does not know.
  virtual Reply UnknownType(std::string_view id, std::string_view type) const = 0;
  // An operation started with the id of one that runs.
  virtual Reply DuplicateId(std::string_view id) const = 0;
};

}  // namespace server::transport

// The message forms of the two WebSocket subprotocols: "graphql-transport-ws" and the older
// "graphql-ws". Each message is one JSON text frame {"type", "id"?, "payload"?}.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphql/language/error.h"

namespace server::transport {

enum class Protocol { kTransportWS, kGraphQLWS };

inline constexpr std::string_view kTransportWSName = "graphql-transport-ws";
inline constexpr std::string_view kGraphQLWSName = "graphql-ws";

std::string_view ProtocolName(Protocol p);

// The first protocol of the client's Sec-WebSocket-Protocol list that the server speaks; an
// absent header means the older protocol; nullopt when none of the offered ones is known.
std::optional<Protocol> ChooseProtocol(std::string_view offered);

struct ClientMessage {
  std::string type;
  std::string id;                  // empty when absent
  nlohmann::ordered_json payload;  // null when absent
};

// Takes one client message apart (its JSON read under the bounds of request JSON,
// request_json.h); throws an Error for a value that is no such message.
ClientMessage ReadClientMessage(nlohmann::ordered_json j);

// Server messages.
std::string AckMessage();
std::string KeepAliveMessage(Protocol p);  // "ping" or "ka"
std::string PongMessage();
// One response of an operation: "next" or "data", the response text as payload.
std::string ResultMessage(Protocol p, std::string_view id, std::string_view response);
// An operation that failed as a whole: "error" with the list of errors (graphql-transport-ws) or
// the first error (graphql-ws).
std::string ErrorMessage(Protocol p, std::string_view id,
                         const std::vector<platform::graphql::language::GraphQLError>& errors);
std::string CompleteMessage(std::string_view id);
// graphql-ws only: a connection-level refusal.
std::string ConnectionErrorMessage(std::string_view message);

// The close codes the server sends. 1000-1013 are the WebSocket's own; the 44xx codes are those
// of graphql-transport-ws.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseGoingAway = 1001;         // the server is stopping
inline constexpr uint16_t kCloseTryAgainLater = 1013;     // a limit of the server is reached
inline constexpr uint16_t kCloseBadRequest = 4400;        // a message the protocol does not allow
inline constexpr uint16_t kCloseUnauthorized = 4401;      // an operation before connection_init
inline constexpr uint16_t kCloseInitTimeout = 4408;       // no connection_init in time
inline constexpr uint16_t kCloseSubscriberExists = 4409;  // an operation id already in use
inline constexpr uint16_t kCloseTooManyInits = 4429;      // a second connection_init
// Codes from this one on are no close codes at all.
inline constexpr uint16_t kCloseCodeEnd = 5000;

// The longest close reason a WebSocket close frame carries, in bytes.
inline constexpr size_t kMaxCloseReasonBytes = 123;

// reason cut to at most kMaxCloseReasonBytes, never inside a UTF-8 sequence.
std::string FitCloseReason(std::string_view reason);

}  // namespace server::transport

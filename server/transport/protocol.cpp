#include "server/transport/protocol.h"

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace server::transport {
namespace {

std::string Quoted(std::string_view s) {
  std::string out;
  platform::json::AppendQuoted(out, s, {.escape_html = false});
  return out;
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

std::string_view ProtocolName(Protocol p) {
  return p == Protocol::kTransportWS ? kTransportWSName : kGraphQLWSName;
}

std::optional<Protocol> ChooseProtocol(std::string_view offered) {
  if (Trim(offered).empty()) return Protocol::kGraphQLWS;
  size_t start = 0;
  while (start <= offered.size()) {
    size_t comma = offered.find(',', start);
    std::string name = Trim(offered.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (name == kTransportWSName) return Protocol::kTransportWS;
    if (name == kGraphQLWSName) return Protocol::kGraphQLWS;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

ClientMessage ReadClientMessage(nlohmann::ordered_json j) {
  if (!j.is_object()) throw platform::errors::Error("a message must be a JSON object");
  ClientMessage m;
  auto type = j.find("type");
  if (type == j.end() || !type->is_string()) {
    throw platform::errors::Error("a message needs a \"type\" string");
  }
  m.type = type->get<std::string>();
  if (auto id = j.find("id"); id != j.end() && !id->is_null()) {
    if (!id->is_string()) throw platform::errors::Error("a message \"id\" must be a string");
    m.id = id->get<std::string>();
  }
  if (auto payload = j.find("payload"); payload != j.end()) m.payload = std::move(*payload);
  return m;
}

std::string AckMessage() { return R"({"type":"connection_ack"})"; }

std::string KeepAliveMessage(Protocol p) {
  return p == Protocol::kTransportWS ? R"({"type":"ping"})" : R"({"type":"ka"})";
}

std::string PongMessage() { return R"({"type":"pong"})"; }

std::string ResultMessage(Protocol p, std::string_view id, std::string_view response) {
  std::string out =
      p == Protocol::kTransportWS ? R"({"type":"next","id":)" : R"({"type":"data","id":)";
  out += Quoted(id);
  out += ",\"payload\":";
  out += response;
  out += '}';
  return out;
}

std::string ErrorMessage(Protocol p, std::string_view id,
                         const std::vector<platform::graphql::language::GraphQLError>& errors) {
  nlohmann::ordered_json payload;
  if (p == Protocol::kTransportWS) {
    payload = nlohmann::ordered_json::array();
    for (const auto& e : errors) payload.push_back(e.ToJson());
  } else if (!errors.empty()) {
    payload = errors.front().ToJson();
  } else {
    payload = nlohmann::ordered_json::object();
  }
  return "{\"type\":\"error\",\"id\":" + Quoted(id) +
         ",\"payload\":" + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "}";
}

std::string CompleteMessage(std::string_view id) {
  return "{\"type\":\"complete\",\"id\":" + Quoted(id) + "}";
}

std::string ConnectionErrorMessage(std::string_view message) {
  return "{\"type\":\"connection_error\",\"payload\":{\"message\":" + Quoted(message) + "}}";
}

std::string FitCloseReason(std::string_view reason) {
  if (reason.size() <= kMaxCloseReasonBytes) return std::string(reason);
  size_t cut = kMaxCloseReasonBytes;
  // Back off over continuation bytes (10xxxxxx) to the start of the sequence that does not fit.
  while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
  return std::string(reason.substr(0, cut));
}

}  // namespace server::transport

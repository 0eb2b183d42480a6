/*
 * Converts a connection ban to JSON and back. The writer puts out all four members each time, even
 * empty ones, with the time as text; the reader takes each member on its own, so their order does
 * not matter.
 */
#include "core/pkg/api/connection_ban.h"

#include "plugin-api/decode.h"

namespace core::api {

namespace decode = plugin_api::decode;

void WriteConnectionBan(platform::json::Writer& w, const ConnectionBan& ban) {
  w.BeginObject();
  w.Key("other").String(ban.Other);
  w.Key("user").String(ban.User);
  w.Key("reason").String(ban.Reason);
  w.Key("time").String(platform::timefmt::Format(ban.Time));
  w.EndObject();
}

ConnectionBan ConnectionBanFromJson(const platform::json::Json& json) {
  // A member that is not found keeps the default set here, so an empty object gives an empty ban.
  ConnectionBan ban;
  if (const auto* v = decode::Member(json, "other", "connection ban")) {
    ban.Other = decode::String(*v, "connection ban other");
  }
  if (const auto* v = decode::Member(json, "user", "connection ban")) {
    ban.User = decode::String(*v, "connection ban user");
  }
  if (const auto* v = decode::Member(json, "reason", "connection ban")) {
    ban.Reason = decode::String(*v, "connection ban reason");
  }
  if (const auto* v = decode::Member(json, "time", "connection ban")) {
    ban.Time = decode::Time(*v, "connection ban time");
  }
  return ban;
}

}  // namespace core::api

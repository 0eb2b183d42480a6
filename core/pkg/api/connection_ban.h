// A connection ban: the entity that holds it must not be merged with the entity named "other".
//
// JSON: {"other":..., "user":..., "reason":..., "time":...}, the time as RFC 3339 text with up to
// nine fractional digits. Readers follow the default rules (member names in any case).
#pragma once

#include <string>

#include "platform/json/json.h"
#include "platform/timefmt/timefmt.h"

namespace core::api {

struct ConnectionBan {
  std::string Other;  // ID of the entity that must not be merged with the holder
  std::string User;
  std::string Reason;
  platform::timefmt::TimePoint Time{};

  bool operator==(const ConnectionBan&) const = default;
};

void WriteConnectionBan(platform::json::Writer& w, const ConnectionBan& ban);
ConnectionBan ConnectionBanFromJson(const platform::json::Json& json);

}  // namespace core::api

// Helpers for reading the shared types from parsed JSON by the system's default rules: member
// names match regardless of letter case, unknown members are skipped, a missing member or null
// leaves the field at its zero value, and a member of the wrong kind is an Error that names it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/timefmt/timefmt.h"

namespace plugin_api::decode {

using platform::json::Json;

// The member, or nullptr when missing or null. Throws when object is neither object nor null.
const Json* Member(const Json& object, std::string_view name, std::string_view what);

// Each reads value (not null) as the named kind; where names the value in the error message.
std::string String(const Json& value, std::string_view where);
int64_t Int(const Json& value, std::string_view where);
double Float(const Json& value, std::string_view where);
bool Bool(const Json& value, std::string_view where);
platform::timefmt::TimePoint Time(const Json& value, std::string_view where);
std::vector<std::string> Strings(const Json& value, std::string_view where);
std::map<std::string, std::vector<std::string>> StringLists(const Json& value,
                                                            std::string_view where);
// A copy of value with every integer turned into a double, as record data holds numbers.
Json NumbersAsFloat(const Json& value);

}  // namespace plugin_api::decode

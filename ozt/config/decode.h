// Helpers for decoding the engine's JSON documents into records: member names match regardless of
// case, unknown members are ignored, a missing or null member leaves the field empty, and a value
// of the wrong kind is refused naming the field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace ozt::config::decode {

using Json = platform::json::Json;

// The member, or nullptr when missing or null.
const Json* Member(const Json& object, std::string_view name);
// Throws unless value is an object (null is accepted by the callers before this).
void RequireObject(const Json& value, std::string_view what);
std::string String(const Json& object, std::string_view name);
// The member as a list (empty when missing or null).
const Json& List(const Json& object, std::string_view name);
std::vector<std::string> StringList(const Json& object, std::string_view name);

}  // namespace ozt::config::decode

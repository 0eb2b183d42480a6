// The text forms of values used in the system's messages and keys.
//
// FormatValue is the natural text form ("%v") of a JSON-like value: null is <nil>, floats use the
// shortest round-trip digits in plain notation for decimal exponents -4..5 and d.ddde±XX
// otherwise (1e+06, 1e-05, 123456, 2.5), lists are "[a b]" and objects "map[k:v]" with keys in byte
// order. Quote is "%q": a double-quoted string with escapes for quotes, backslashes, control and
// non-printable characters. TypeName is "%T" for the six kinds of JSON-like values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace platform::text {

std::string FormatValue(const platform::json::Json& value);
std::string FormatFloat(double value);
std::string FormatInt(int64_t value);
std::string FormatBool(bool value);
std::string Quote(std::string_view s);
// "<nil>", "bool", "int", "uint", "float64", "string", "[]any", "map[string]any".
std::string TypeName(const platform::json::Json& value);

}  // namespace platform::text

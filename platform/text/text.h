// The text forms of values used in the system's messages and keys.
//
// FormatValue is the natural text form of a JSON-like value: null is <nil>, floats use the
// shortest round-trip digits in plain notation for decimal exponents -4..5 and d.ddde±XX
// otherwise (1e+06, 1e-05, 123456, 2.5), lists are "[a b]" and objects "map[k:v]" with keys in byte
// order. Quote is "%q": a double-quoted string with escapes for quotes, backslashes, control and
// non-printable characters. TypeName is "%T" for the six kinds of JSON-like values.
#pragma once

#include <cstdint>
#include <optional>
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

// text lower-cased by the Unicode simple (one code point to one) mapping; bytes that are not
// UTF-8 become U+FFFD. ASCII text stays ASCII.
std::string ToLower(std::string_view text);

// Whether ParseFloat reads the words for the values that are no numbers.
enum class FloatWords {
  kRefuse,  // decimal notation only
  kAccept,  // also inf and infinity (with an optional sign) and nan, in any ASCII case
};

// Reads text as a 64-bit float in decimal notation: an optional sign, digits with an optional
// fraction and exponent (".5" and "5." too), nothing around them; no hexadecimal. A magnitude
// below the smallest float rounds toward zero. Throws "invalid number %q: invalid syntax" or
// "invalid number %q: value out of range" (beyond the largest float).
double ParseFloat(std::string_view text, FloatWords words = FloatWords::kRefuse);
// As ParseFloat, with nothing for a text that is no such number.
std::optional<double> TryParseFloat(std::string_view text, FloatWords words = FloatWords::kRefuse);

}  // namespace platform::text

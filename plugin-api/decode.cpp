/*
 * Reads plain C++ values out of parsed JSON and turns a wrong kind into an error that says where
 * it was, what was found and what was expected. A caller looks a field up with Member, skips it on
 * a null pointer, and passes the value to the reader for its kind. The list and time readers build
 * on String, so their elements fail with the same wording. NumbersAsFloat stands apart: it
 * rewrites numbers in a whole tree and reports no mismatch.
 */
#include "plugin-api/decode.h"

#include <cmath>

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace plugin_api::decode {
namespace {

using platform::errors::Errorf;

std::string KindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "an unexpected value";
  }
}

// Being noreturn, it lets Int end in a call to it without a return statement.
[[noreturn]] void Mismatch(const Json& value, std::string_view where, std::string_view want) {
  throw Errorf("cannot read {}: found {}, expected {}", where, KindOf(value), want);
}

}  // namespace

// A null object acts like one without members, and a null member like a missing one. A caller that
// must tell null from missing has to use FindMember directly.
const Json* Member(const Json& object, std::string_view name, std::string_view what) {
  if (object.is_null()) return nullptr;
  if (!object.is_object()) Mismatch(object, what, "an object");
  const Json* member = platform::json::FindMember(object, name);
  if (member == nullptr || member->is_null()) return nullptr;
  return member;
}

std::string String(const Json& value, std::string_view where) {
  if (!value.is_string()) Mismatch(value, where, "a string");
  return value.get<std::string>();
}

int64_t Int(const Json& value, std::string_view where) {
  // is_number_integer is also true for unsigned numbers, so they are excluded here and get their
  // own range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    uint64_t u = value.get<uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 would turn negative in the cast, so it
    // throws.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    throw Errorf("cannot read {}: {} does not fit a 64-bit integer", where, u);
  }
  // 3.0 reads as 3 and 2.5 throws. The range is tested before the cast, because casting a double
  // that does not fit is undefined. The lower bound, -2^63, is included; the upper, 2^63, is one
  // too large and is not. NaN fails the comparison with itself.
  if (value.is_number_float()) {
    double d = value.get<double>();
    // Integers read as floats (for instance by a reader that makes every number a float).
    if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18) {
      return static_cast<int64_t>(d);
    }
    throw Errorf("cannot read {}: {} is not a whole number", where, platform::text::FormatFloat(d));
  }
  Mismatch(value, where, "a whole number");
}

double Float(const Json& value, std::string_view where) {
  // Integers are accepted too and converted to double.
  if (!value.is_number()) Mismatch(value, where, "a number");
  return value.get<double>();
}

bool Bool(const Json& value, std::string_view where) {
  if (!value.is_boolean()) Mismatch(value, where, "a boolean");
  return value.get<bool>();
}

platform::timefmt::TimePoint Time(const Json& value, std::string_view where) {
  // Stays outside the try block, so a value that is no string keeps its own message and does not
  // get the "cannot read" prefix twice.
  std::string text = String(value, where);
  try {
    return platform::timefmt::Parse(text);
  } catch (const platform::errors::Error& err) {
    throw platform::errors::Wrapf(err, "cannot read {}: {}", where, err.Text());
  }
}

std::vector<std::string> Strings(const Json& value, std::string_view where) {
  if (!value.is_array()) Mismatch(value, where, "an array of strings");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    // A null element reads as the empty string, as the default decoder leaves it.
    out.push_back(element.is_null() ? std::string() : String(element, where));
  }
  return out;
}

std::map<std::string, std::vector<std::string>> StringLists(const Json& value,
                                                            std::string_view where) {
  if (!value.is_object()) Mismatch(value, where, "an object of string arrays");
  std::map<std::string, std::vector<std::string>> out;
  for (auto it = value.begin(); it != value.end(); ++it) {
    // A null list keeps its key, with an empty list. Errors in a list name where, not the key.
    out[it.key()] = it.value().is_null() ? std::vector<std::string>() : Strings(it.value(), where);
  }
  return out;
}

// Builds a new tree recursively and leaves value untouched. A double holds whole numbers exactly
// up to 2^53; beyond that they may round, as 9007199254740993 becomes 9007199254740992.
Json NumbersAsFloat(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return static_cast<double>(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(value.get<uint64_t>());
    case Json::value_t::array: {
      // Starting from an explicit array keeps an empty array an array; a default Json would be
      // null. The object case does the same.
      Json out = Json::array();
      for (const Json& element : value) out.push_back(NumbersAsFloat(element));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        out[it.key()] = NumbersAsFloat(it.value());
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace plugin_api::decode

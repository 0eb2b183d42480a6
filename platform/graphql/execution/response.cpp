/*
 * Turns a Response into a JSON tree and then into compact text. ToJson fixes which members appear
 * and in what order, and Write passes its result to a recursive writer that appends everything to
 * a single string.
 */
#include <fmt/format.h>

#include <cmath>

#include "platform/graphql/execution/execute.h"

namespace platform::graphql::execution {

using nlohmann::ordered_json;

namespace {

// Whether a string can be written between quotes as it is: printable ASCII without quote or
// backslash. Names and most values are; the rest goes through the JSON library's escaping.
bool Plain(const std::string& s) {
  // Reading bytes as unsigned puts those of multi-byte UTF-8 characters above 0x7F, so such text
  // is sent to the library.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

void WriteString(const std::string& s, std::string& out) {
  if (Plain(s)) {
    out += '"';
    out += s;
    out += '"';
  } else {
    // Non-ASCII text is kept as UTF-8, and invalid bytes become the replacement character; the
    // default handler would throw and lose the whole response.
    out += ordered_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

void WriteJson(const ordered_json& v, std::string& out) {
  switch (v.type()) {
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        WriteString(it.key(), out);
        out += ':';
        WriteJson(it.value(), out);
      }
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        WriteJson(item, out);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::string:
      WriteString(v.get_ref<const std::string&>(), out);
      return;
    case ordered_json::value_t::number_integer:
      out += fmt::format_int(v.get<int64_t>()).c_str();
      return;
    // Kept apart from signed integers, as a value above INT64_MAX would otherwise come out
    // negative.
    case ordered_json::value_t::number_unsigned:
      out += fmt::format_int(v.get<uint64_t>()).c_str();
      return;
    case ordered_json::value_t::number_float: {
      double d = v.get<double>();
      // JSON has no notation for NaN or infinity, so both are written as null.
      out += std::isfinite(d) ? fmt::format("{}", d) : "null";
      return;
    }
    case ordered_json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    default:
      out += "null";
  }
}

}  // namespace

ordered_json Response::ToJson() const {
  ordered_json out = ordered_json::object();
  // Members keep their insertion order, so errors, when there are some, come before data. An empty
  // list is left out altogether.
  if (!errors.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& e : errors) list.push_back(e.ToJson());
    out["errors"] = std::move(list);
  }
  out["data"] = data;
  if (label && !label->empty()) out["label"] = *label;  // unlabeled groups carry none
  // Indexes stay numbers and names stay strings, giving for example ["items",0,"name"].
  if (path) {
    ordered_json p = ordered_json::array();
    for (const auto& seg : *path) {
      if (std::holds_alternative<int>(seg)) {
        p.push_back(std::get<int>(seg));
      } else {
        p.push_back(std::get<std::string>(seg));
      }
    }
    out["path"] = std::move(p);
  }
  // Presence is tested, not the value, so an explicit false is written too.
  if (has_next) out["hasNext"] = *has_next;
  return out;
}

std::string Response::Write() const {
  std::string out;
  WriteJson(ToJson(), out);
  return out;
}

}  // namespace platform::graphql::execution

#include <fmt/format.h>

#include <cmath>

#include "platform/graphql/execution/execute.h"

namespace platform::graphql::execution {

using nlohmann::ordered_json;

namespace {

void WriteJson(const ordered_json& v, std::string& out) {
  switch (v.type()) {
    case ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        out += ordered_json(it.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        out += ':';
        WriteJson(it.value(), out);
      }
      out += '}';
      return;
    }
    case ordered_json::value_t::array: {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        WriteJson(v[i], out);
      }
      out += ']';
      return;
    }
    case ordered_json::value_t::number_float: {
      double d = v.get<double>();
      out += std::isfinite(d) ? fmt::format("{}", d) : "null";
      return;
    }
    default:
      out += v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
}

}  // namespace

ordered_json Response::ToJson() const {
  ordered_json out = ordered_json::object();
  if (!errors.empty()) {
    ordered_json list = ordered_json::array();
    for (const auto& e : errors) list.push_back(e.ToJson());
    out["errors"] = std::move(list);
  }
  out["data"] = data;
  if (label) out["label"] = *label;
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
  if (has_next) out["hasNext"] = *has_next;
  return out;
}

std::string Response::Write() const {
  std::string out;
  WriteJson(ToJson(), out);
  return out;
}

}  // namespace platform::graphql::execution

/*
 * Renders errors as response JSON or as a path string, and wraps them in an exception whose base
 * text comes from the first error.
 */
#include "platform/graphql/language/error.h"

namespace platform::graphql::language {

nlohmann::ordered_json GraphQLError::ToJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["message"] = message;
  if (!locations.empty()) {
    // The reference points into out, whose members sit in a vector, so it must not be used once
    // another key is added.
    auto& locs = out["locations"] = nlohmann::ordered_json::array();
    for (const Location& loc : locations) {
      locs.push_back({{"line", loc.line}, {"column", loc.column}});
    }
  }
  if (!path.empty()) {
    auto& p = out["path"] = nlohmann::ordered_json::array();
    for (const PathSegment& seg : path) {
      if (std::holds_alternative<int>(seg)) {
        p.push_back(std::get<int>(seg));
      } else {
        p.push_back(std::get<std::string>(seg));
      }
    }
  }
  if (extensions.is_object() && !extensions.empty()) out["extensions"] = extensions;
  return out;
}

std::string GraphQLError::PathString() const {
  std::string out;
  for (const PathSegment& seg : path) {
    if (std::holds_alternative<int>(seg)) {
      out += "[" + std::to_string(std::get<int>(seg)) + "]";
    } else {
      // A key takes a dot only when something precedes it, an index never does: a, b, 2, c gives
      // "a.b[2].c".
      if (!out.empty()) out += ".";
      out += std::get<std::string>(seg);
    }
  }
  return out;
}

// The base is initialised before errors_, so the front message is read before the vector is moved
// from.
RequestError::RequestError(std::vector<GraphQLError> errors)
    : platform::errors::Error(errors.empty() ? std::string("invalid request")
                                             : errors.front().message),
      errors_(std::move(errors)) {}

RequestError::RequestError(GraphQLError error)
    : RequestError(std::vector<GraphQLError>{std::move(error)}) {}

}  // namespace platform::graphql::language

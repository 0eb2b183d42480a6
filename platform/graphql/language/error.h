// GraphQL errors as they appear in a response: a message, the source locations it refers to and,
// for errors raised while executing, the response path of the field where it arose.
//
// Contract: GraphQLError is a plain value. RequestError is the exception (of the system's one
// error base type) that carries one or more GraphQLErrors out of parsing, validation or value
// coercion; its Text() is the first error's message.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/graphql/language/ast.h"

namespace platform::graphql::language {

// One step of a response path: a response key or a list index.
using PathSegment = std::variant<std::string, int>;
using Path = std::vector<PathSegment>;

struct GraphQLError {
  std::string message;
  std::vector<Location> locations;
  Path path;
  nlohmann::json extensions;  // null or an object

  // {"message":..., "locations":[{"line":..,"column":..}], "path":[...], "extensions":{...}};
  // locations, path and extensions are left out when empty.
  nlohmann::ordered_json ToJson() const;
  // "a.b[2].c" (empty for no path).
  std::string PathString() const;
};

class RequestError : public platform::errors::Error {
 public:
  explicit RequestError(std::vector<GraphQLError> errors);
  explicit RequestError(GraphQLError error);
  const std::vector<GraphQLError>& Errors() const { return errors_; }

 private:
  std::vector<GraphQLError> errors_;
};

}  // namespace platform::graphql::language

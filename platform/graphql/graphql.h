// The request front door: parse, validate and prepare one GraphQL request against a schema.
//
// Contract: Prepare never throws for outside input: syntax errors, validation errors and
// variable-coercion errors come back in `errors` (then `operation` is null). On success the
// OperationContext owns the parsed document, so it can be handed to Execute and outlive the
// request text. The limits bound what a request can cost before any resolver runs.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/graphql/execution/execute.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/type/schema.h"
#include "platform/graphql/validation/validate.h"

namespace platform::graphql {

struct Request {
  std::string query;
  std::string operation_name;
  nlohmann::json variables;  // null or an object
};

struct Limits {
  language::ParseLimits parse;
  validation::ValidateOptions validate;
};

struct Prepared {
  std::shared_ptr<const execution::OperationContext> operation;
  std::vector<language::GraphQLError> errors;
};

Prepared Prepare(const type::Schema& schema, const Request& request, const Limits& limits = {});

}  // namespace platform::graphql

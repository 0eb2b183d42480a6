// The request front door: parse, validate and prepare one GraphQL request against a schema.
//
// Contract: Prepare never throws for outside input: syntax errors, validation errors and
// variable-coercion errors come back in `errors` (then `operation` is null). On success the
// OperationContext owns the parsed document, so it can be handed to Execute and outlive the
// request text. The limits bound what a request can cost before any resolver runs.
//
// Request JSON (a request body or a transport message, with its variables and extensions) is read
// with ParseRequestJson, which refuses nesting beyond a bound before it builds any value, so no
// later step (copying, coercion, printing in messages) recurses deeper than that bound. Prepare
// checks the bound again on the variables it is given, without recursion.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "platform/graphql/document_cache.h"
#include "platform/graphql/execution/execute.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/language/parser.h"
#include "platform/graphql/type/schema.h"
#include "platform/graphql/validation/validate.h"

namespace platform::graphql {

// Arrays and objects that request JSON may nest, counted from its top: as deep as a document
// may nest.
inline constexpr int kMaxRequestJsonDepth = 100;

// Parses request JSON text, objects keeping their members in the client's order. Throws
// language::RequestError for malformed text ("Request JSON is malformed: ...") and for text nesting
// more than max_depth arrays and objects ("Request JSON nests more than 100 levels of arrays and
// objects."), the latter before any value deeper than the bound exists.
nlohmann::ordered_json ParseRequestJson(std::string_view text,
                                        int max_depth = kMaxRequestJsonDepth);

struct Request {
  std::string query;
  std::string operation_name;
  nlohmann::ordered_json variables;  // null or an object, members in the client's order
};

struct Limits {
  language::ParseLimits parse;
  validation::ValidateOptions validate;
  // Arrays and objects, the variables object included.
  int max_variables_depth = kMaxRequestJsonDepth;
};

struct Prepared {
  std::shared_ptr<const execution::OperationContext> operation;
  std::vector<language::GraphQLError> errors;
};

// With documents (a cache serving this schema and these limits), a query text that parsed and
// validated before is taken from it, and one that does now is kept in it; the errors of a request
// are the same either way.
Prepared Prepare(const type::Schema& schema, const Request& request, const Limits& limits = {},
                 DocumentCache* documents = nullptr);
// The same, taking the request's variables over as they are coerced instead of copying them.
Prepared Prepare(const type::Schema& schema, Request&& request, const Limits& limits = {},
                 DocumentCache* documents = nullptr);

}  // namespace platform::graphql

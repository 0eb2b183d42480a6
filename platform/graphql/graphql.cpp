#include "platform/graphql/graphql.h"

namespace platform::graphql {

Prepared Prepare(const type::Schema& schema, const Request& request, const Limits& limits) {
  Prepared out;
  auto document = std::make_shared<language::Document>();
  try {
    *document = language::Parse(request.query, limits.parse);
  } catch (const language::RequestError& e) {
    out.errors = e.Errors();
    return out;
  }
  out.errors = validation::Validate(schema, *document, limits.validate);
  if (!out.errors.empty()) return out;
  try {
    auto op = std::make_shared<execution::OperationContext>(
        execution::PrepareOperation(schema, *document, request.operation_name, request.variables));
    op->keep_alive = document;
    out.operation = std::move(op);
  } catch (const language::RequestError& e) {
    out.errors = e.Errors();
  }
  return out;
}

}  // namespace platform::graphql

#include "platform/graphql/execution/operation.h"

#include <fmt/format.h>

#include "platform/graphql/execution/values.h"
#include "platform/graphql/language/error.h"

namespace platform::graphql::execution {

using language::GraphQLError;
using language::RequestError;

const language::FragmentDefinition* OperationContext::FindFragment(std::string_view name) const {
  auto it = fragments.find(name);
  return it == fragments.end() ? nullptr : it->second;
}

OperationContext PrepareOperation(const type::Schema& schema, const language::Document& document,
                                  std::string_view operation_name,
                                  const nlohmann::ordered_json& raw_variables) {
  OperationContext op;
  op.schema = &schema;
  op.document = &document;
  for (const auto& def : document.definitions) {
    if (const auto* o = std::get_if<language::OperationDefinition>(&def)) {
      if (operation_name.empty()) {
        if (op.operation) {
          throw RequestError(GraphQLError{
              "Must provide operation name if query contains multiple operations.", {}, {}, {}});
        }
        op.operation = o;
      } else if (o->name && o->name->value == operation_name) {
        op.operation = o;
      }
    } else if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
      op.fragments.emplace(f->name.value, f);
    }
  }
  if (!op.operation) {
    std::string message = operation_name.empty()
                              ? std::string("Must provide an operation.")
                              : fmt::format("Unknown operation named \"{}\".", operation_name);
    throw RequestError(GraphQLError{message, {}, {}, {}});
  }
  op.variables = CoerceVariableValues(schema, *op.operation, raw_variables);
  return op;
}

namespace {
const char kOperationKey = 0;
}  // namespace

platform::context::Context WithOperationContext(const platform::context::Context& ctx,
                                                std::shared_ptr<const OperationContext> op) {
  return ctx.WithValue(&kOperationKey, std::move(op));
}

std::shared_ptr<const OperationContext> GetOperationContext(const platform::context::Context& ctx) {
  return ctx.ValueAs<OperationContext>(&kOperationKey);
}

}  // namespace platform::graphql::execution

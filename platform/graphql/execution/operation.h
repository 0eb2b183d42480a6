// The operation context: one operation of a validated document, ready to execute.
//
// Contract: PrepareOperation picks the operation (by name, or the only one), indexes the
// document's fragments and coerces the request's variables (CoerceVariableValues). It throws
// language::RequestError for an unknown or ambiguous operation name and for variable errors.
// The OperationContext borrows the schema and the document: both must outlive it. It is
// immutable, but for the variables that an execution taking them moves out (see
// ExecuteOptions::take_variables), and may be shared between the tasks of one execution. A request
// context carries it under OperationContextKey(), set by Execute for every resolver call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "platform/context/context.h"
#include "platform/graphql/language/ast.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::execution {

struct OperationContext {
  const type::Schema* schema = nullptr;
  const language::Document* document = nullptr;
  const language::OperationDefinition* operation = nullptr;
  std::map<std::string, const language::FragmentDefinition*, std::less<>> fragments;
  // Coerced variable values. Execute may take the values of variables_named_once out of it
  // (ExecuteOptions::take_variables); nothing else changes it after PrepareOperation.
  mutable nlohmann::json variables = nlohmann::json::object();
  // The variables that the operation names exactly once (arguments and directives of its
  // selections counted), none of them named in any fragment definition of the document.
  std::set<std::string, std::less<>> variables_named_once;
  std::shared_ptr<const void> keep_alive;  // optional owner of the document (see graphql.h)

  const language::FragmentDefinition* FindFragment(std::string_view name) const;
};

OperationContext PrepareOperation(const type::Schema& schema, const language::Document& document,
                                  std::string_view operation_name,
                                  const nlohmann::ordered_json& raw_variables);
// The same, taking the variables' values over rather than copying them.
OperationContext PrepareOperation(const type::Schema& schema, const language::Document& document,
                                  std::string_view operation_name,
                                  nlohmann::ordered_json&& raw_variables);

// Request-context plumbing: the operation of a request.
platform::context::Context WithOperationContext(const platform::context::Context& ctx,
                                                std::shared_ptr<const OperationContext> op);
// nullptr when the context carries none.
std::shared_ptr<const OperationContext> GetOperationContext(const platform::context::Context& ctx);

}  // namespace platform::graphql::execution

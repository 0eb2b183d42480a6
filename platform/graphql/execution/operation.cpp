/*
 * Turns a document and a request's raw variables into an OperationContext, and carries that
 * context inside a request context. Preparing makes one pass over the definitions to pick the
 * operation and index the fragments, then coerces the variables, then counts how often each
 * variable is named. The count decides which values an execution may move out instead of copying,
 * so it has to err towards copying.
 */
#include "platform/graphql/execution/operation.h"

#include <fmt/format.h>

#include <map>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/graphql/execution/values.h"
#include "platform/graphql/language/error.h"

namespace platform::graphql::execution {

using language::GraphQLError;
using language::RequestError;

namespace {

// Adds one to counts[name] for every variable that value names.
void CountVariables(const language::Value& value, std::map<std::string, int, std::less<>>& counts) {
  // Variables may sit deep inside a literal, so lists and objects are walked down to their leaves:
  // {a: [$x, $x]} adds two to x. The other kinds hold no variable.
  switch (value.kind) {
    case language::ValueKind::kVariable:
      ++counts[value.text];
      break;
    case language::ValueKind::kList:
      for (const language::Value& item : value.list) CountVariables(item, counts);
      break;
    case language::ValueKind::kObject:
      for (const language::ObjectField& field : value.fields) CountVariables(field.value, counts);
      break;
    default:
      break;
  }
}

void CountVariables(const std::vector<language::Directive>& directives,
                    std::map<std::string, int, std::less<>>& counts) {
  for (const language::Directive& d : directives) {
    for (const language::Argument& a : d.arguments) CountVariables(a.value, counts);
  }
}

// Counts a selection's arguments, directives and nested selections. Fragments are not entered from
// here; VariablesNamedOnce walks their definitions separately.
void CountVariables(const language::SelectionSet& set,
                    std::map<std::string, int, std::less<>>& counts) {
  for (const language::Selection& s : set.selections) {
    for (const language::Argument& a : s.arguments) CountVariables(a.value, counts);
    CountVariables(s.directives, counts);
    CountVariables(s.selection_set, counts);
  }
}

// A fragment can be spread in several places, so one mention in its text may be read many times.
// Any mention in a fragment therefore rules a variable out, even when this operation does not use
// that fragment.
std::set<std::string, std::less<>> VariablesNamedOnce(const language::Document& document,
                                                      const language::OperationDefinition& op) {
  std::map<std::string, int, std::less<>> counts;
  for (const language::VariableDefinition& v : op.variables) CountVariables(v.directives, counts);
  CountVariables(op.directives, counts);
  CountVariables(op.selection_set, counts);
  std::map<std::string, int, std::less<>> in_fragments;
  for (const auto& def : document.definitions) {
    if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
      CountVariables(f->directives, in_fragments);
      CountVariables(f->selection_set, in_fragments);
    }
  }
  std::set<std::string, std::less<>> once;
  for (const auto& [name, count] : counts) {
    // counts is walked in ascending order, so each name belongs at the end of the set and the hint
    // spares a search.
    if (count == 1 && !in_fragments.contains(name)) once.insert(once.end(), name);
  }
  return once;
}

}  // namespace

const language::FragmentDefinition* OperationContext::FindFragment(std::string_view name) const {
  auto it = fragments.find(name);
  return it == fragments.end() ? nullptr : it->second;
}

namespace {

// Raw is nlohmann::ordered_json (its values are taken) or a const one (copied).
template <typename Raw>
OperationContext Prepare(const type::Schema& schema, const language::Document& document,
                         std::string_view operation_name, Raw& raw_variables) {
  OperationContext op;
  op.schema = &schema;
  op.document = &document;
  // The loop runs to the end even after a match, because fragments may be defined after the
  // operation.
  for (const auto& def : document.definitions) {
    if (const auto* o = std::get_if<language::OperationDefinition>(&def)) {
      if (operation_name.empty()) {
        // Without a name, a second operation makes the choice ambiguous, and it throws as soon as
        // that one is met.
        if (op.operation) {
          throw RequestError(GraphQLError{
              "Must provide operation name if query contains multiple operations.", {}, {}, {}});
        }
        op.operation = o;
      } else if (o->name && o->name->value == operation_name) {
        op.operation = o;
      }
    } else if (const auto* f = std::get_if<language::FragmentDefinition>(&def)) {
      // emplace keeps the first fragment of a name and ignores later ones.
      op.fragments.emplace(f->name.value, f);
    }
  }
  if (!op.operation) {
    std::string message = operation_name.empty()
                              ? std::string("Must provide an operation.")
                              : fmt::format("Unknown operation named \"{}\".", operation_name);
    throw RequestError(GraphQLError{message, {}, {}, {}});
  }
  // raw_variables is an lvalue in both cases, so the overload that takes strings over is reached
  // only through the explicit move.
  if constexpr (std::is_const_v<Raw>) {
    op.variables = CoerceVariableValues(schema, *op.operation, raw_variables);
  } else {
    op.variables = CoerceVariableValues(schema, *op.operation, std::move(raw_variables));
  }
  op.variables_named_once = VariablesNamedOnce(document, *op.operation);
  return op;
}

}  // namespace

OperationContext PrepareOperation(const type::Schema& schema, const language::Document& document,
                                  std::string_view operation_name,
                                  const nlohmann::ordered_json& raw_variables) {
  return Prepare(schema, document, operation_name, raw_variables);
}

OperationContext PrepareOperation(const type::Schema& schema, const language::Document& document,
                                  std::string_view operation_name,
                                  nlohmann::ordered_json&& raw_variables) {
  // A named rvalue reference is an lvalue, so Raw is deduced as the non-const type and Prepare
  // takes the branch that moves.
  return Prepare(schema, document, operation_name, raw_variables);
}

namespace {
// The address is the key, not the value. Being local to this file, it cannot collide with another
// module's key.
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

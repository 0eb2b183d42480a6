// Coercion of a literal from the syntax tree to a typed JSON value (the standard's input
// coercion of literals), shared by schema building (default values, directive arguments) and
// execution (arguments). See execution/values.h for the forms of the coerced values.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::type {

// Variables whose values a coercion may move into its result instead of copying them: those
// `names` holds, taken out of `values` (which then holds null for them).
struct TakenVariables {
  nlohmann::json* values;
  const std::set<std::string, std::less<>>* names;
};

// nullopt when the literal is invalid for the type. `variables` (coerced values) may be null in
// constant contexts; a variable missing from it is invalid here (callers that allow absence
// check before). With `take` (whose values are *variables), the variables it names are moved
// into the result rather than copied, also when the literal then turns out to be invalid.
std::optional<nlohmann::json> CoerceLiteral(const Schema& schema, const language::Value& value,
                                            const TypeRef& type, const nlohmann::json* variables,
                                            const TakenVariables* take = nullptr);

// The JSON form of a literal without a type (custom scalars).
nlohmann::json LiteralToJson(const language::Value& value, const nlohmann::json* variables);

// A literal of a leaf type (scalar or enum); nullopt when invalid, and then, when `error` is
// given, the type's own message ("Int cannot represent non-integer value: \"2\"", "Value \"X\"
// does not exist in \"E\" enum. Did you mean the enum value \"Y\"?"; empty for a Float beyond
// the range of a double). Custom scalars take any literal.
std::optional<nlohmann::json> ParseLeafLiteral(const NamedType& leaf, const language::Value& value,
                                               const nlohmann::json* variables,
                                               std::string* error = nullptr);

bool IsBuiltInScalar(std::string_view name);

}  // namespace platform::graphql::type

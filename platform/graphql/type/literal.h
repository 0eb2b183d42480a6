// Coercion of a literal from the syntax tree to a typed JSON value (the standard's input
// coercion of literals), shared by schema building (default values, directive arguments) and
// execution (arguments). See execution/values.h for the forms of the coerced values.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::type {

// nullopt when the literal is invalid for the type. `variables` (coerced values) may be null in
// constant contexts; a variable missing from it is invalid here (callers that allow absence
// check before).
std::optional<nlohmann::json> CoerceLiteral(const Schema& schema, const language::Value& value,
                                            const TypeRef& type, const nlohmann::json* variables);

// The JSON form of a literal without a type (custom scalars).
nlohmann::json LiteralToJson(const language::Value& value, const nlohmann::json* variables);

// Built-in scalar literal checks; nullopt when invalid. Custom scalars take any literal.
std::optional<nlohmann::json> ParseScalarLiteral(const NamedType& scalar,
                                                 const language::Value& value,
                                                 const nlohmann::json* variables);

bool IsBuiltInScalar(std::string_view name);

}  // namespace platform::graphql::type

// Coercion of input values: variables from the request's JSON, argument literals from the
// document, with the input-coercion rules of the GraphQL standard.
//
// Contract: coerced values are JSON: Int -> integer, Float -> floating-point number (integers are
// converted), String/ID -> string (an integer ID becomes its digits), Boolean -> bool, enum ->
// the value's name as a string, input object -> object (fields left out stay absent unless the
// schema gives a default), list -> array (a single value where a list is expected becomes a
// one-element list), custom scalar -> the value unchanged (a literal becomes its JSON form).
// Failures throw language::RequestError with messages worded as the reference implementation
// words them ("Variable \"$x\" got invalid value ...", "Argument \"a\" has invalid value ..."),
// values shown as language::Inspect shows them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/type/literal.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::execution {

// The errors one coercion of variables (or of one input value) answers at most: at the next one
// it stops, and the errors end with kTooManyCoercionErrors instead (as validation stops at its
// own bound), so a value holding a million faults costs no more than one holding a hundred.
inline constexpr size_t kMaxCoercionErrors = 100;
inline constexpr std::string_view kTooManyCoercionErrors =
    "Too many errors processing variables, error limit reached. Execution aborted.";

// The operation's variables coerced against their definitions: an object holding every variable
// that was provided or has a default. Throws RequestError with one error per problem, at most
// kMaxCoercionErrors and then kTooManyCoercionErrors.
// The raw values keep the client's member order, which messages show them in.
nlohmann::json CoerceVariableValues(const type::Schema& schema,
                                    const language::OperationDefinition& operation,
                                    const nlohmann::ordered_json& raw_variables);
// The same, taking the strings of raw_variables over instead of copying them (what is left of
// raw_variables is unspecified).
nlohmann::json CoerceVariableValues(const type::Schema& schema,
                                    const language::OperationDefinition& operation,
                                    nlohmann::ordered_json&& raw_variables);

// The arguments of one field (or directive) node coerced against their definitions: an object
// holding every argument that was written (variables replaced) or has a default. A variable
// that the request does not supply counts as not written. With `take` (whose values are
// `variables`), the variables it names are moved into the arguments (type::CoerceLiteral).
nlohmann::json CoerceArgumentValues(const type::Schema& schema,
                                    const std::vector<type::InputValue>& definitions,
                                    const std::vector<language::Argument>& arguments,
                                    const nlohmann::json& variables,
                                    const language::Location& node_location,
                                    const type::TakenVariables* take = nullptr);

// A literal coerced to a type; nullopt when it is invalid for the type (or names a variable that
// is missing in a non-null position). `variables` may be null for constant contexts.
std::optional<nlohmann::json> ValueFromAst(const type::Schema& schema, const language::Value& value,
                                           const type::TypeRef& type,
                                           const nlohmann::json* variables);

// A literal in its JSON form without a type (custom scalars, `Any`).
nlohmann::json ValueFromAstUntyped(const language::Value& value, const nlohmann::json* variables);

// A JSON input value coerced to a type; throws RequestError with one error per problem
// ("Invalid value ... at \"value.a[0]\": ...", at most kMaxCoercionErrors and then
// kTooManyCoercionErrors) on failure.
nlohmann::json CoerceInputValue(const type::Schema& schema, const nlohmann::json& value,
                                const type::TypeRef& type);

}  // namespace platform::graphql::execution

// Resolvers of the introspection types (__Schema, __Type, __Field, __InputValue, __EnumValue,
// __Directive) over a built Schema, and the values of the root fields __schema and __type.
// Internal to the executor.
#pragma once

#include <string_view>

#include "platform/graphql/execution/execute.h"

namespace platform::graphql::execution::introspection {

// The binding table of the introspection types.
const Bindings& IntrospectionBindings();

FieldValue SchemaValue(const type::Schema& schema);
// The named type, or null when the schema has none of that name.
FieldValue TypeValue(const type::Schema& schema, std::string_view name);

}  // namespace platform::graphql::execution::introspection

// Building a Schema from schema-definition-language sources.
//
// Contract: BuildSchema parses the prelude (built-in scalars Int, Float, String, Boolean, ID; the
// directives @include, @skip, @deprecated, @specifiedBy, @defer, @oneOf; the introspection types)
// and then every source in order, applies `extend` definitions after all definitions in source
// order, and validates the result (unique names, known types, input/output positions, interface
// implementation, union members, directive use and arguments, default values, root types).
// On failure it throws platform::errors::Error whose text names the source and line:
// "<source>:<line>: <message>". Operation and fragment definitions in a source are refused.
#pragma once

#include <string>
#include <vector>

#include "platform/graphql/language/parser.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::type {

struct SchemaSource {
  std::string name;  // shown in errors, e.g. "../../schema-person/entity.graphqls"
  std::string text;
};

Schema BuildSchema(const std::vector<SchemaSource>& sources,
                   const language::ParseLimits& limits = {});

// The prelude as SDL text (what BuildSchema adds before the sources).
const std::string& PreludeSource();

}  // namespace platform::graphql::type

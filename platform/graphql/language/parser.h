// Parsing of GraphQL source text into a Document: executable documents and the schema definition
// language share one grammar (the GraphQL standard, October 2021 edition).
//
// Contract: Parse never recurses deeper than `max_depth`, reads at most `max_tokens` tokens and
// refuses sources longer than `max_size` bytes; outside input therefore cannot exhaust the stack
// or run without bound. Every failure throws RequestError holding one GraphQLError with the
// location of the offending token ("Syntax Error: ..." messages, as the reference implementation
// words them; limits give "Syntax Error: Document exceeds ..." messages).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/language/error.h"

namespace platform::graphql::language {

struct ParseLimits {
  std::size_t max_size = 4 << 20;   // bytes of source text
  std::size_t max_tokens = 200000;  // tokens, punctuation included
  int max_depth = 100;              // nesting of selection sets, values, type expressions
};

Document Parse(std::string_view source, const ParseLimits& limits = {});

// Parses a single value literal or a type expression (used for default values in tests and
// tools). Same limits and errors as Parse.
Value ParseValue(std::string_view source, const ParseLimits& limits = {});
TypeRefPtr ParseType(std::string_view source, const ParseLimits& limits = {});

}  // namespace platform::graphql::language

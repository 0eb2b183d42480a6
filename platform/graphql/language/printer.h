// Printing of syntax nodes back to GraphQL source text, in the layout the reference
// implementation uses (two-space indentation, one field per line). Print(Document) prints the
// executable definitions (operations and fragments); schema text is printed from a built schema
// (type/print_schema.h).
#pragma once

#include <string>

#include "platform/graphql/language/ast.h"

namespace platform::graphql::language {

std::string Print(const Value& value);
std::string Print(const Document& document);
std::string Print(const SelectionSet& selection_set);
// How a quoted string writes the control characters without a short escape: GraphQL's printer as
// \u00XX (DEL too), JavaScript's JSON.stringify as \u00xx (DEL as it is).
enum class QuoteStyle { kGraphQL, kJavaScript };
// A string literal with the escapes GraphQL needs: "a\"b".
std::string PrintString(std::string_view text, QuoteStyle style = QuoteStyle::kGraphQL);

}  // namespace platform::graphql::language

// Validation of an executable document against a schema: every rule of the GraphQL
// standard (October 2021 edition) that applies to executable documents.
//
// Contract: Validate never throws for a parsed document; it returns the errors found (empty when
// the document is valid), each with message and locations worded as the reference
// implementation words them. Before the rules run, the document's depth is measured with
// fragment spreads followed (each field, inline fragment and spread counts one level); a document
// deeper than `max_depth` gets the single error "Document exceeds maximum depth of <n>." and no
// rule runs, so no later stage (rules, field collection, execution) can recurse without bound.
// Likewise a document whose operations hold more than `max_expanded_selections` selections
// (fields, fragment spreads and inline fragments, each also counting the values written in its
// arguments and directives) in all, once every fragment spread is expanded
// in place, gets the single error "Document has more than <n> selections once its fragments are
// expanded.": fragments that spread others several times cannot multiply the work of the rules
// and of execution. At most `max_errors` errors are returned; the last one then
// reads "Too many validation errors, error limit reached. Validation aborted.".
#pragma once

#include <cstddef>
#include <vector>

#include "platform/graphql/language/ast.h"
#include "platform/graphql/language/error.h"
#include "platform/graphql/type/schema.h"

namespace platform::graphql::validation {

struct ValidateOptions {
  std::size_t max_errors = 100;
  int max_depth = 100;
  long max_expanded_selections = 100000;
};

std::vector<language::GraphQLError> Validate(const type::Schema& schema,
                                             const language::Document& document,
                                             const ValidateOptions& options = {});

}  // namespace platform::graphql::validation

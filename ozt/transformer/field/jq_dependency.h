// What the results of a jq query can depend on, read from the query's text.
//
// A query's results are a function of its input alone unless it reads the clock, the environment,
// the local time zone, further inputs or writes messages (kUnknown). Of an object input, a query
// often reads only a few members: when every place where the query sees its input as it was given
// reads one named member of it (`.name`, `."name"`, `{name}`), the results depend on the values of
// those members alone (kMembers; a missing member reads as null, like a null one). Anything else
// that sees the given input (`.`, `..`, `.[...]`, a function applied to it, an update, a
// definition, `reduce`, `foreach`, `try`, `label`, a format) counts as reading all of it (kInput).
//
// The reading is conservative: where the text is not understood, the query reads all its input.
// Places after a pipe see the output of what comes before it, not the given input, and are not
// counted; `as $x |` and the branches of `if` keep the given input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ozt::transformer::field {

struct JqDependency {
  enum class Kind { kUnknown, kInput, kMembers };
  Kind kind = Kind::kUnknown;
  // For kMembers: the members read, in order of first appearance, each once. May be empty (the
  // results then do not depend on the input at all, if it is an object).
  std::vector<std::string> members;
};

// The dependency of a query that compiles; for a text that does not, the answer is kUnknown or
// kInput.
JqDependency ReadJqDependency(std::string_view query);

}  // namespace ozt::transformer::field

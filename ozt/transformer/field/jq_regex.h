// Compiled regular expressions of jq queries are kept for the life of the process instead of being
// compiled on every call (see jq_regex.cpp): a pattern is compiled once, whatever the input.
#pragma once

#include <cstddef>

namespace ozt::transformer::field {

// Expressions kept at most; past it, new patterns are compiled on every call as jq does.
inline constexpr size_t kMaxKeptRegexes = 1024;

// Whether the jq library's calls reach the kept expressions: the program's onig_new is the one the
// dynamic linker finds first. JqQuery calls it, which also makes this file part of every program
// that runs jq queries.
bool JqRegexesKept();

// The number of expressions kept so far.
size_t KeptJqRegexes();

}  // namespace ozt::transformer::field

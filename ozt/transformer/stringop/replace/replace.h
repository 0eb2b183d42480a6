// The string operation that replaces every occurrence of a text, or every match of a regular
// expression (RE2 syntax, leftmost-first), by a replacement.
#pragma once

#include <re2/re2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"

namespace ozt::transformer::stringop::replace {

// Every occurrence of search, left to right and without overlap, replaced by with. An empty
// search matches before every character and at the end.
std::string ReplaceText(std::string_view s, std::string_view search, std::string_view with);

// Every match of re replaced by the template with, in which $n, ${n}, $name and ${name} stand for
// the group's text (empty for a group that does not exist or did not take part), "$$" for "$";
// without braces a name takes every following letter, digit and underscore. An empty match right
// after the previous match is not replaced.
std::string ReplaceRegex(const RE2& re, std::string_view s, std::string_view with);

// Reads "search" (string, required), "replaceWith" (string, required) and "useRegex" (boolean,
// required). With useRegex, search is compiled here; a bad expression fails with the compiler's
// message.
std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes);

}  // namespace ozt::transformer::stringop::replace

// The string operation that turns every run of tabs and space separators (Unicode category Zs)
// into one space and trims white space (Unicode White_Space) at both ends. Line breaks inside
// the text stay.
#pragma once

#include <string>
#include <string_view>

namespace ozt::transformer::stringop::normalizespaces {

// Bytes that are not UTF-8 are kept as they are. Never fails.
std::string Normalize(std::string_view s);

}  // namespace ozt::transformer::stringop::normalizespaces

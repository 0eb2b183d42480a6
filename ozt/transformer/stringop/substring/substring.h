// The string operation that keeps the first characters of a text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"

namespace ozt::transformer::stringop::substring {

// The first length characters (code points) of s, or all of s when it is shorter.
std::string Prefix(std::string_view s, int64_t length);

// Reads "length" (integer, required); below 1 fails with "length must be at least 1".
std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes);

}  // namespace ozt::transformer::stringop::substring

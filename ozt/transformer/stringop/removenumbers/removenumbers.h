// The string operation that removes the ASCII digits 0 to 9 from a text.
#pragma once

#include <string>
#include <string_view>

namespace ozt::transformer::stringop::removenumbers {

std::string Remove(std::string_view s);

}  // namespace ozt::transformer::stringop::removenumbers

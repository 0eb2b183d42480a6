// The string operation that keeps only the ASCII digits 0 to 9 of a text.
#pragma once

#include <string>
#include <string_view>

namespace ozt::transformer::stringop::onlynumbers {

std::string Keep(std::string_view s);

}  // namespace ozt::transformer::stringop::onlynumbers

// The string operation that removes every white-space character (Unicode White_Space) from a
// text; the e-mail normaliser calls it directly as well.
#pragma once

#include <string>
#include <string_view>

namespace ozt::transformer::stringop::removespaces {

// s without its white space. Bytes that are not UTF-8 become U+FFFD. Never fails.
std::string Remove(std::string_view s);

}  // namespace ozt::transformer::stringop::removespaces

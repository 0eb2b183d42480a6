// White space by the Unicode White_Space property, on UTF-8 text: splitting into words, trimming
// and removal. A byte that is not valid UTF-8 is never white space and is kept as it is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::utf8 {

// True for the code points of the Unicode White_Space property.
bool IsSpace(char32_t r);

// The words of s: the maximal runs without white space, as views into s. Leading and trailing
// white space gives no words.
std::vector<std::string_view> Fields(std::string_view s);

// s without its leading and trailing white space, as a view into s.
std::string_view TrimSpace(std::string_view s);

// s without any white-space character.
std::string RemoveSpace(std::string_view s);

}  // namespace platform::utf8

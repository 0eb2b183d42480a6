// Unicode simple case mapping of UTF-8 text, one code point at a time; invalid bytes become
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace phonetics {

std::u32string LowerRunes(std::string_view s);
std::u32string UpperRunes(std::string_view s);

}  // namespace phonetics

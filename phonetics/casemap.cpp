/*
 * Decodes UTF-8 and maps each code point in place with ICU, so the number of code points stays the
 * same: upper-casing ß leaves ß, not SS.
 */
#include "phonetics/casemap.h"

#include <unicode/uchar.h>

#include "platform/utf8/utf8.h"

namespace phonetics {

std::u32string LowerRunes(std::string_view s) {
  std::u32string runes = platform::utf8::DecodeRunes(s);
  for (char32_t& r : runes) r = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
  return runes;
}

std::u32string UpperRunes(std::string_view s) {
  std::u32string runes = platform::utf8::DecodeRunes(s);
  for (char32_t& r : runes) r = static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
  return runes;
}

}  // namespace phonetics

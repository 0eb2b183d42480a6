/*
 * Decodes the text character by character and encodes again each one that is kept, which is why a
 * malformed byte comes out as the replacement character instead of being copied.
 */
#include "ozt/transformer/stringop/removespaces/removespaces.h"

#include <unicode/uchar.h>

#include "platform/utf8/utf8.h"

namespace ozt::transformer::stringop::removespaces {

std::string Remove(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    int width = 0;
    const char32_t r = platform::utf8::DecodeRune(s, &width);
    if (!u_isUWhiteSpace(static_cast<UChar32>(r))) platform::utf8::AppendRune(out, r);
    s.remove_prefix(static_cast<size_t>(width));
  }
  return out;
}

}  // namespace ozt::transformer::stringop::removespaces

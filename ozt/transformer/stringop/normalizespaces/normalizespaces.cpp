#include "ozt/transformer/stringop/normalizespaces/normalizespaces.h"

#include <unicode/uchar.h>

#include "platform/utf8/utf8.h"

namespace ozt::transformer::stringop::normalizespaces {

// A byte that is not UTF-8 decodes as U+FFFD, which is neither a separator nor white space, so
// such bytes are copied unchanged.
std::string Normalize(std::string_view s) {
  std::string collapsed;
  collapsed.reserve(s.size());
  bool in_run = false;
  while (!s.empty()) {
    int width = 0;
    const auto r = static_cast<UChar32>(platform::utf8::DecodeRune(s, &width));
    if (r == '\t' || u_charType(r) == U_SPACE_SEPARATOR) {
      if (!in_run) collapsed += ' ';
      in_run = true;
    } else {
      collapsed.append(s.substr(0, static_cast<size_t>(width)));
      in_run = false;
    }
    s.remove_prefix(static_cast<size_t>(width));
  }
  // Keep what lies between the first and the last character that is not white space.
  size_t begin = std::string::npos;
  size_t end = 0;
  std::string_view rest = collapsed;
  for (size_t pos = 0; pos < collapsed.size();) {
    int width = 0;
    const auto r = static_cast<UChar32>(platform::utf8::DecodeRune(rest.substr(pos), &width));
    if (!u_isUWhiteSpace(r)) {
      if (begin == std::string::npos) begin = pos;
      end = pos + static_cast<size_t>(width);
    }
    pos += static_cast<size_t>(width);
  }
  if (begin == std::string::npos) return std::string();
  return collapsed.substr(begin, end - begin);
}

}  // namespace ozt::transformer::stringop::normalizespaces

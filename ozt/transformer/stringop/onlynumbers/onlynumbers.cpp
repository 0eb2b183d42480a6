#include "ozt/transformer/stringop/onlynumbers/onlynumbers.h"

namespace ozt::transformer::stringop::onlynumbers {

// Digits are single bytes that never occur inside a multi-byte UTF-8 sequence, so a byte filter
// removes exactly the non-digit characters.
std::string Keep(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

}  // namespace ozt::transformer::stringop::onlynumbers

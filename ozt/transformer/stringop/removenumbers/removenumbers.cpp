#include "ozt/transformer/stringop/removenumbers/removenumbers.h"

namespace ozt::transformer::stringop::removenumbers {

// Digits never occur inside a multi-byte UTF-8 sequence, so the other bytes stay intact.
std::string Remove(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c < '0' || c > '9') out += c;
  }
  return out;
}

}  // namespace ozt::transformer::stringop::removenumbers

/*
 * Cuts a text after a configured number of code points, with the number checked once when the
 * operation is built.
 */
#include "ozt/transformer/stringop/substring/substring.h"

#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::stringop::substring {

std::string Prefix(std::string_view s, int64_t length) {
  size_t end = 0;
  for (int64_t n = 0; n < length && end < s.size(); ++n) {
    // Advancing by the decoded width keeps the cut between characters: "Zoë Smith" with length 3
    // ends at byte 4.
    int width = 0;
    platform::utf8::DecodeRune(s.substr(end), &width);
    end += static_cast<size_t>(width);
  }
  return std::string(s.substr(0, end));
}

std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes) {
  const int64_t length = attributes.Int("length");
  if (length < 1) throw platform::errors::Error("length must be at least 1");
  return [length](std::string_view s) { return Prefix(s, length); };
}

}  // namespace ozt::transformer::stringop::substring

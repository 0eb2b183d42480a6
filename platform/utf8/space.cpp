/*
 * Finds white space in UTF-8 text by decoding it rune by rune from the front. One shared walk
 * reports the position, width and white-space verdict of each rune, and the splitting, trimming
 * and removing functions differ in what they keep from that. They copy or view the original bytes
 * and do not encode again, so invalid bytes come through unchanged.
 */
#include "platform/utf8/space.h"

#include "platform/utf8/utf8.h"

namespace platform::utf8 {
namespace {

// Calls fn(start, width, is_space) for every rune of s, in order.
template <typename Fn>
void ForEachRune(std::string_view s, Fn fn) {
  size_t i = 0;
  while (i < s.size()) {
    // DecodeRune needs non-empty input, which the loop condition ensures, and reports a width of
    // at least 1, so the walk ends.
    int width = 1;
    const char32_t r = DecodeRune(s.substr(i), &width);
    fn(i, static_cast<size_t>(width), IsSpace(r));
    i += static_cast<size_t>(width);
  }
}

}  // namespace

bool IsSpace(char32_t r) {
  switch (r) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> words;
  // npos means "not inside a word". For "ab c", start is 0, the space at 2 yields "ab", and start
  // becomes 3.
  size_t start = std::string_view::npos;
  ForEachRune(s, [&](size_t pos, size_t, bool space) {
    if (space) {
      if (start != std::string_view::npos) words.push_back(s.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
  });
  // A word that reaches the end of s has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view TrimSpace(std::string_view s) {
  size_t first = std::string_view::npos;
  size_t end = 0;
  ForEachRune(s, [&](size_t pos, size_t width, bool space) {
    if (space) return;
    if (first == std::string_view::npos) first = pos;
    end = pos + width;
  });
  // No rune other than white space was seen: the result is an empty view at the end of s.
  if (first == std::string_view::npos) return s.substr(s.size());
  return s.substr(first, end - first);
}

std::string RemoveSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  ForEachRune(s, [&](size_t pos, size_t width, bool space) {
    if (!space) out.append(s.substr(pos, width));
  });
  return out;
}

}  // namespace platform::utf8

/*
 * Converts between UTF-8 bytes and code points. DecodeRune does the decoding; DecodeRunes and
 * RuneCount repeat it and drop the reported width from the front, so they agree on how invalid
 * input is split. AppendRune is its counterpart for writing, and EncodeRunes applies it to a whole
 * sequence.
 */
#include "platform/utf8/utf8.h"

namespace platform::utf8 {
namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// Reads p[0] unchecked, hence the rule that s is not empty. The width starts at 1 and grows only
// once a whole sequence has been accepted, so a rejected sequence consumes just its first byte.
// Bytes C3 A9 give (0x03 << 6) | 0x29 = U+00E9.
char32_t DecodeRune(std::string_view s, int* width) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const unsigned char b0 = p[0];
  *width = 1;
  if (b0 < 0x80) return b0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (n >= 2 && IsContinuation(p[1])) {
      *width = 2;
      return (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
    }
    return kReplacementRune;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte's range excludes overlong forms (E0) and surrogates (ED).
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    // The length test comes first, so a truncated sequence is rejected before bytes past the end
    // are read.
    if (n >= 3 && p[1] >= lo && p[1] <= hi && IsContinuation(p[2])) {
      *width = 3;
      return (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    }
    return kReplacementRune;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // After F0 a second byte below 90 would be an overlong form; after F4 one above 8F would
    // exceed U+10FFFF.
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (n >= 4 && p[1] >= lo && p[1] <= hi && IsContinuation(p[2]) && IsContinuation(p[3])) {
      *width = 4;
      return (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    }
  }
  return kReplacementRune;
}

std::u32string DecodeRunes(std::string_view s) {
  std::u32string out;
  // Each rune takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  while (!s.empty()) {
    int width;
    out.push_back(DecodeRune(s, &width));
    s.remove_prefix(width);
  }
  return out;
}

size_t RuneCount(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    int width;
    DecodeRune(s, &width);
    s.remove_prefix(width);
    ++count;
  }
  return count;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
    return;
  }
  // Must precede the length choice: a replaced value is then written in three bytes, as EF BF BD.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kReplacementRune;
  if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
  }
  // The last continuation byte is common to the two-, three- and four-byte forms.
  out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
}

std::string EncodeRunes(std::u32string_view runes) {
  std::string out;
  out.reserve(runes.size());
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

}  // namespace platform::utf8

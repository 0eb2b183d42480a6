// UTF-8 text as a sequence of code points ("runes"), as every text library of the matching engine
// reads it: a byte that does not start a valid UTF-8 sequence (a stray continuation byte, a
// truncated or overlong sequence, an encoded surrogate, anything above U+10FFFF) is one rune
// U+FFFD on its own, and decoding goes on with the next byte. Encoding writes every rune as
// UTF-8, and U+FFFD for values that are no Unicode scalar.
#pragma once

#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacementRune = 0xFFFD;

// Decodes one rune at the start of s (which must not be empty); *width receives its byte count.
char32_t DecodeRune(std::string_view s, int* width);

// All runes of s.
std::u32string DecodeRunes(std::string_view s);

// Number of runes of s, counted as DecodeRunes counts them.
size_t RuneCount(std::string_view s);

void AppendRune(std::string& out, char32_t r);

std::string EncodeRunes(std::u32string_view runes);

}  // namespace platform::utf8

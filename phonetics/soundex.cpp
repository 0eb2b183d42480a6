#include <string>

#include "phonetics/phonetics.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace phonetics {
namespace {

constexpr size_t kCodeLength = 4;

// The digit of a lower-case letter, or 0 for characters that keep the current digit.
char Digit(char32_t r) {
  switch (r) {
    case U'b':
    case U'f':
    case U'p':
    case U'v':
      return '1';
    case U'c':
    case U'g':
    case U'j':
    case U'k':
    case U'q':
    case U's':
    case U'x':
    case U'z':
      return '2';
    case U'd':
    case U't':
      return '3';
    case U'l':
      return '4';
    case U'm':
    case U'n':
      return '5';
    case U'r':
      return '6';
    default:
      return 0;
  }
}

}  // namespace

std::string EncodeSoundex(std::string_view word) {
  if (word.empty()) return "0000";
  const std::string lower = platform::text::ToLower(word);
  std::string code;
  const auto first = static_cast<unsigned char>(lower[0]);
  if (first < 0x80) {
    code.push_back(static_cast<char>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first));
  } else {
    // The first byte alone is no character; the rest of its sequence follows as stray bytes.
    platform::utf8::AppendRune(code, platform::utf8::kReplacementRune);
  }
  // The current digit starts as none, not as the first letter's digit.
  char current = 0;
  std::string_view rest = std::string_view(lower).substr(1);
  while (!rest.empty() && code.size() < kCodeLength) {
    int width;
    const char digit = Digit(platform::utf8::DecodeRune(rest, &width));
    rest.remove_prefix(width);
    if (digit != 0 && digit != current) {
      code.push_back(digit);
      current = digit;
    }
  }
  while (code.size() < kCodeLength) code.push_back('0');
  return code;
}

}  // namespace phonetics

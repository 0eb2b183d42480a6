#include <algorithm>
#include <string>

#include "phonetics/casemap.h"
#include "phonetics/phonetics.h"
#include "platform/utf8/utf8.h"

namespace phonetics {
namespace {

// Collapses runs of equal characters, except runs of C ("ACCENT" keeps both).
std::u32string RemoveDuplicatesMetaphone(const std::u32string& runes) {
  std::u32string out;
  out.reserve(runes.size());
  for (char32_t r : runes) {
    if (!out.empty() && out.back() == r && r != U'C') continue;
    out.push_back(r);
  }
  return out;
}

// The word with byte positions. All tests read bytes of the upper-cased word.
class Word {
 public:
  explicit Word(std::string text) : text_(std::move(text)) {}

  // The bytes from max(p, 0), at most n of them, up to the end of the word. A start before the
  // word is clamped, so for an H in second place the two characters before it are the first two
  // of the word: an H right after a first C, S, P, T or G is silent.
  std::string_view At(int64_t p, int64_t n) const {
    const int64_t size = static_cast<int64_t>(text_.size());
    const int64_t start = std::max<int64_t>(p, 0);
    if (start >= size) return {};
    const int64_t end = std::min(start + n, size);
    return std::string_view(text_).substr(start, end - start);
  }
  bool Is(int64_t p, std::string_view pattern) const {
    return At(p, static_cast<int64_t>(pattern.size())) == pattern;
  }
  // A text counts as a vowel when it occurs within "AEIOU": the empty text (the end) does too.
  bool IsVowel(int64_t p) const {
    return std::string_view("AEIOU").find(At(p, 1)) != std::string_view::npos;
  }
  bool NextIs(int64_t pos, std::string_view letters) const {
    const std::string_view next = At(pos + 1, 1);
    return next.size() == 1 && letters.find(next[0]) != std::string_view::npos;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

std::string EncodeMetaphone(std::string_view input) {
  if (input.empty()) return "";
  std::string text = platform::utf8::EncodeRunes(RemoveDuplicatesMetaphone(UpperRunes(input)));
  // The final-B rule compares with the length before the initial letters are dropped.
  const int64_t l0 = static_cast<int64_t>(text.size());
  if (l0 >= 2) {
    const std::string_view start = std::string_view(text).substr(0, 2);
    if (start == "AE" || start == "GN" || start == "KN" || start == "PN" || start == "WR") {
      text.erase(0, 1);
    } else if (start == "WH") {
      text.replace(0, 2, "W");
    }
    if (!text.empty() && text[0] == 'X') text[0] = 'W';
  }
  const Word w(std::move(text));
  std::string code;
  std::string_view rest = w.text();
  int64_t pos = 0;
  while (!rest.empty()) {
    int width;
    const char32_t c = platform::utf8::DecodeRune(rest, &width);
    switch (c) {
      case U'B':
        if (!(pos == l0 - 1 && w.Is(pos - 1, "MB"))) code += 'B';
        break;
      case U'C':
        if (w.Is(pos, "CIA") || w.Is(pos, "CH")) {
          code += 'X';
        } else if (w.Is(pos, "CI") || w.Is(pos, "CE") || w.Is(pos, "CY")) {
          code += 'S';
        } else {
          code += 'K';
        }
        break;
      case U'D':
        code += (w.Is(pos, "DGE") || w.Is(pos, "DGY") || w.Is(pos, "DGI")) ? 'J' : 'T';
        break;
      case U'G':
        if (w.Is(pos, "GH") && !w.IsVowel(pos + 2)) break;
        if (w.Is(pos, "GN") || w.Is(pos, "GDE") || w.Is(pos, "GDY") || w.Is(pos, "GDI")) break;
        code += w.NextIs(pos, "IEY") ? 'J' : 'K';
        break;
      case U'H':
        if (w.IsVowel(pos + 1)) break;
        if (w.Is(pos - 2, "CH") || w.Is(pos - 2, "SH") || w.Is(pos - 2, "PH") ||
            w.Is(pos - 2, "TH") || w.Is(pos - 2, "GH")) {
          break;
        }
        code += 'H';
        break;
      case U'K':
        if (!w.Is(pos - 1, "C")) code += 'K';
        break;
      case U'P':
        code += w.NextIs(pos, "H") ? 'F' : 'P';
        break;
      case U'Q':
        code += 'K';
        break;
      case U'S':
        code += (w.NextIs(pos, "H") || w.Is(pos, "SIO") || w.Is(pos, "SIA")) ? 'X' : 'S';
        break;
      case U'T':
        if (w.Is(pos, "TIO") || w.Is(pos, "TIA")) {
          code += 'X';
        } else if (w.NextIs(pos, "H")) {
          code += '0';
        } else if (!w.Is(pos, "TCH")) {
          code += 'T';
        }
        break;
      case U'V':
        code += 'F';
        break;
      case U'W':
      case U'Y':
        if (w.IsVowel(pos + 1)) code += static_cast<char>(c);
        break;
      case U'X':
        code += "KS";
        break;
      case U'Z':
        code += 'S';
        break;
      case U'F':
      case U'J':
      case U'L':
      case U'M':
      case U'N':
      case U'R':
        code += static_cast<char>(c);
        break;
      default:  // vowels and everything outside B to Z
        break;
    }
    rest.remove_prefix(width);
    pos += width;
  }
  return code;
}

}  // namespace phonetics

/*
 * Encodes a word as Cologne phonetic digits, so that words that sound alike can share a key. The
 * word is first reduced to plain letters, each letter is then coded by itself and its neighbours,
 * and equal digits that end up side by side are merged last. "Meyer" and "Maier" both give 67.
 */
#include <string>

#include "phonetics/diacrit/diacrit.h"
#include "phonetics/phonetics.h"
#include "platform/text/text.h"
#include "platform/utf8/utf8.h"

namespace phonetics {
namespace {

// The encoder passes 0 for a neighbour beyond either end of the word; it matches no set.
bool OneOf(char c, std::string_view set) { return c != 0 && set.find(c) != std::string_view::npos; }

// Lower-cases and folds the word, then keeps only a to z: j and y as i, v and w as f, and "ph" as
// f. Everything else (digits, blanks, punctuation) is dropped, so the words of a phrase run
// together.
std::string CologneNormalize(std::string_view word) {
  // Lower-casing is needed because diacrit::Normalize keeps case and the filter below drops
  // capitals.
  const std::u32string folded =
      platform::utf8::DecodeRunes(diacrit::Normalize(platform::text::ToLower(word)));
  std::string letters;
  letters.reserve(folded.size());
  for (size_t i = 0; i < folded.size(); ++i) {
    const char32_t r = folded[i];
    if (r < U'a' || r > U'z') continue;
    switch (r) {
      case U'j':
      case U'y':
        letters.push_back('i');
        break;
      case U'v':
      case U'w':
        letters.push_back('f');
        break;
      case U'p':
        if (i + 1 < folded.size() && folded[i + 1] == U'h') {
          letters.push_back('f');
          ++i;
        } else {
          letters.push_back('p');
        }
        break;
      default:
        letters.push_back(static_cast<char>(r));
    }
  }
  return letters;
}

std::string RemoveDuplicatesCologne(const std::string& digits) {
  std::string out;
  for (char d : digits) {
    // "Schmidt" arrives as 88622 and leaves as 862.
    if (out.empty() || out.back() != d) out.push_back(d);
  }
  return out;
}

}  // namespace

std::string EncodeCologne(std::string_view word) {
  if (word.empty()) return "";
  const std::string s = CologneNormalize(word);
  if (s.empty()) return "";
  std::string digits;
  size_t i = 0;
  // An initial c has its own set, which includes l and r: "christ" starts with 4, a lone "c" is 8.
  // Starting the loop at 1 keeps it from being coded twice.
  if (s[0] == 'c') {
    digits.push_back(s.size() > 1 && OneOf(s[1], "ahkloqrux") ? '4' : '8');
    i = 1;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char prev = i > 0 ? s[i - 1] : 0;
    const char next = i + 1 < s.size() ? s[i + 1] : 0;
    switch (c) {
      case 'a':
      case 'e':
      case 'i':
      case 'o':
      case 'u':
        // A vowel is coded only before the first digit.
        if (digits.empty()) digits.push_back('0');
        break;
      case 'b':
      case 'p':
        digits.push_back('1');
        break;
      case 'd':
      case 't':
        digits.push_back(OneOf(next, "csz") ? '8' : '2');
        break;
      case 'f':
        digits.push_back('3');
        break;
      case 'g':
      case 'k':
      case 'q':
        digits.push_back('4');
        break;
      case 'c':
        if (OneOf(next, "ahkoqux")) {
          // After s or z the c is 8 and merges with their 8, as in "schmidt".
          digits.push_back(OneOf(prev, "sz") ? '8' : '4');
        } else {
          digits.push_back('8');
        }
        break;
      case 'x':
        // An x is 48, or just 8 after c, k or q: "axt" gives 0482.
        if (i == 0 || !OneOf(prev, "ckq")) digits.push_back('4');
        digits.push_back('8');
        break;
      case 'l':
        digits.push_back('5');
        break;
      case 'm':
      case 'n':
        digits.push_back('6');
        break;
      case 'r':
        digits.push_back('7');
        break;
      case 's':
      case 'z':
        digits.push_back('8');
        break;
      default:  // h
        break;
    }
  }
  return RemoveDuplicatesCologne(digits);
}

}  // namespace phonetics

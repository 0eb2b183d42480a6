/*
 * Makes the keys by which legal forms are stored and looked up, by lower-casing, dropping
 * punctuation and folding diacritics word by word.
 */
#include "company-legal-form/clean.h"

#include "phonetics/casemap.h"
#include "phonetics/diacrit/diacrit.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace legalform::internal {
namespace {

bool IsRemoved(char32_t r) {
  switch (r) {
    case U'"':
    case U'&':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U'-':
    case U'.':
    case U'/':
    case U':':
    case 0x00A0:
    case 0x2019:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Clean(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t r : phonetics::LowerRunes(text)) {
    if (!IsRemoved(r)) platform::utf8::AppendRune(out, r);
  }
  return out;
}

std::string WordKey(std::string_view word) { return Clean(phonetics::diacrit::Normalize(word)); }

std::string Fold(std::string_view text) {
  std::string out;
  // A word of removed characters alone adds nothing: "GmbH & Co. KG" gives "gmbh", "", "co" and
  // "kg", together "gmbhcokg".
  for (std::string_view word : platform::utf8::Fields(text)) out += WordKey(word);
  return out;
}

}  // namespace legalform::internal

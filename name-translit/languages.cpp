/*
 * Keeps one constant object per language and finds it from a name or code. WithLanguage wraps a
 * choice as an option that is applied later to a NormalizerOptions.
 */
#include "name-translit/languages.h"

#include "name-translit/namestranslit.h"
#include "phonetics/casemap.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace namestranslit {

const Language& Arabic() {
  // Allocated once and never freed, so the returned reference stays valid even while other static
  // objects are destroyed at exit.
  static const Language* const kLanguage = new Language{"ARABIC", "AR", "ARA"};
  return *kLanguage;
}

const Language& English() {
  static const Language* const kLanguage = new Language{"ENGLISH", "EN", "ENG"};
  return *kLanguage;
}

Language LanguageByName(std::string_view name) {
  const std::string upper = platform::utf8::EncodeRunes(phonetics::UpperRunes(name));
  if (upper == "AR" || upper == "ARA" || upper == "ARABIC") return Arabic();
  if (upper == "EN" || upper == "ENG" || upper == "ENGLISH") return English();
  throw platform::errors::Errorf("unknown or unsupported language name/code {}", name);
}

Option WithLanguage(Language language) {
  return
      [language = std::move(language)](NormalizerOptions& options) { options.language = language; };
}

}  // namespace namestranslit

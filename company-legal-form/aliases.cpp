/*
 * Resolves a written legal form to its canonical short form. The text is cleaned, freed of spaces
 * and folded into a key, which is tried in the country's table and then under "*".
 */
#include "company-legal-form/clean.h"
#include "company-legal-form/legalforms.h"
#include "phonetics/casemap.h"
#include "phonetics/diacrit/diacrit.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace legalform {
namespace {

// The non-empty canonical form of key in the country's table, or nullptr.
const std::string* Lookup(const Aliases::Table& table, const std::string& country,
                          const std::string& key) {
  auto forms = table.find(country);
  if (forms == table.end()) return nullptr;
  auto it = forms->second.find(key);
  // An empty canonical form counts as no entry, so the search goes on to "*".
  if (it == forms->second.end() || it->second.empty()) return nullptr;
  return &it->second;
}

}  // namespace

std::string Aliases::Find(std::string_view country, std::string_view legal_form) const {
  std::string plain = platform::utf8::RemoveSpace(internal::Clean(legal_form));
  if (plain.empty()) return plain;
  // Only the key loses its diacritics; an unmatched form is returned from plain with its accents,
  // so "beschränkter" keeps its ä.
  const std::string key = phonetics::diacrit::Normalize(plain);
  const std::string upper = platform::utf8::EncodeRunes(phonetics::UpperRunes(country));
  if (const std::string* found = Lookup(table_, upper, key)) return *found;
  if (const std::string* found = Lookup(table_, "*", key)) return *found;
  return plain;
}

}  // namespace legalform

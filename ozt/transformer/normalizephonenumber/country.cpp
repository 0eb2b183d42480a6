#include "ozt/transformer/normalizephonenumber/country.h"

#include <unordered_map>

#include "ozt/transformer/normalizephonenumber/country_table.h"
#include "phonetics/casemap.h"
#include "phonetics/diacrit/diacrit.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::normalizephonenumber {
namespace {

// Trimmed, without diacritics and lower-cased, so that "cote d'ivoire" finds "Côte d'Ivoire".
std::string Key(std::string_view text) {
  return platform::utf8::EncodeRunes(
      phonetics::LowerRunes(phonetics::diacrit::Normalize(platform::utf8::TrimSpace(text))));
}

// Lower-case name or code -> alpha-2 code; built once.
const std::unordered_map<std::string, std::string>& Index() {
  static const auto* const index = [] {
    auto* table = new std::unordered_map<std::string, std::string>();
    for (const internal::CountryRow& row : internal::CountryRows()) {
      for (const char* text :
           {row.alpha2, row.alpha3, row.numeric, row.name, row.official_name, row.common_name}) {
        if (*text != '\0') table->emplace(Key(text), row.alpha2);
      }
    }
    return table;
  }();
  return *index;
}

}  // namespace

std::optional<std::string> CountryCode(std::string_view country) {
  auto it = Index().find(Key(country));
  if (it == Index().end()) return std::nullopt;
  return it->second;
}

}  // namespace ozt::transformer::normalizephonenumber

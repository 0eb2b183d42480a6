#include "ozt/transformer/normalizephonenumber/country.h"

#include <unordered_map>

#include "ozt/transformer/normalizephonenumber/country_table.h"
#include "phonetics/diacrit/diacrit.h"
#include "platform/text/text.h"
#include "platform/utf8/space.h"
#include "platform/utf8/utf8.h"

namespace ozt::transformer::normalizephonenumber {
namespace {

// Trimmed, without diacritics and lower-cased, so that "cote d'ivoire" finds "Côte d'Ivoire".
std::string Key(std::string_view text) {
  return platform::text::ToLower(phonetics::diacrit::Normalize(platform::utf8::TrimSpace(text)));
}

// Countries' names in their own languages (and the usual Latin spelling of those in other
// scripts), which the ISO list gives in English only. A name of a language spoken in several
// countries names the country where it is the name in use.
struct OwnName {
  const char* alpha2;
  const char* name;
};
constexpr OwnName kOwnNames[] = {
    {"AL", "Shqipëri"},
    {"AL", "Shqipëria"},
    {"AM", "Հայաստան"},
    {"AR", "Argentina"},
    {"AT", "Österreich"},
    {"AZ", "Azərbaycan"},
    {"BA", "Bosna i Hercegovina"},
    {"BE", "België"},
    {"BE", "Belgique"},
    {"BE", "Belgien"},
    {"BG", "България"},
    {"BG", "Bulgaria"},
    {"BR", "Brasil"},
    {"BY", "Беларусь"},
    {"BY", "Bielaruś"},
    {"CH", "Schweiz"},
    {"CH", "Suisse"},
    {"CH", "Svizzera"},
    {"CH", "Svizra"},
    {"CN", "中国"},
    {"CY", "Κύπρος"},
    {"CY", "Kıbrıs"},
    {"CZ", "Česko"},
    {"CZ", "Česká republika"},
    {"DE", "Deutschland"},
    {"DE", "Bundesrepublik Deutschland"},
    {"DK", "Danmark"},
    {"DZ", "الجزائر"},
    {"EE", "Eesti"},
    {"EG", "مصر"},
    {"ES", "España"},
    {"ES", "Espanya"},
    {"FI", "Suomi"},
    {"FR", "République française"},
    {"GE", "საქართველო"},
    {"GR", "Ελλάδα"},
    {"GR", "Ελλάς"},
    {"GR", "Ellada"},
    {"GR", "Hellas"},
    {"HR", "Hrvatska"},
    {"HU", "Magyarország"},
    {"IE", "Éire"},
    {"IL", "ישראל"},
    {"IQ", "العراق"},
    {"IR", "ایران"},
    {"IS", "Ísland"},
    {"IT", "Italia"},
    {"JO", "الأردن"},
    {"JP", "日本"},
    {"JP", "Nippon"},
    {"JP", "Nihon"},
    {"KR", "대한민국"},
    {"KZ", "Қазақстан"},
    {"KZ", "Казахстан"},
    {"LB", "لبنان"},
    {"LT", "Lietuva"},
    {"LU", "Lëtzebuerg"},
    {"LU", "Luxemburg"},
    {"LV", "Latvija"},
    {"MA", "المغرب"},
    {"MD", "Moldova"},
    {"ME", "Crna Gora"},
    {"MK", "Северна Македонија"},
    {"MX", "México"},
    {"NL", "Nederland"},
    {"NO", "Norge"},
    {"NO", "Noreg"},
    {"PL", "Polska"},
    {"PS", "فلسطين"},
    {"PT", "Portugal"},
    {"RO", "România"},
    {"RS", "Србија"},
    {"RS", "Srbija"},
    {"RU", "Россия"},
    {"RU", "Российская Федерация"},
    {"RU", "Rossiya"},
    {"RU", "Rossija"},
    {"SA", "السعودية"},
    {"SE", "Sverige"},
    {"SI", "Slovenija"},
    {"SK", "Slovensko"},
    {"SY", "سوريا"},
    {"TN", "تونس"},
    {"TR", "Türkiye"},
    {"TR", "Türkiye Cumhuriyeti"},
    {"UA", "Україна"},
    {"UA", "Ukraina"},
    {"UA", "Ukrajina"},
    {"GB", "Great Britain"},
};

// Lower-case name or code -> alpha-2 code; built once.
const std::unordered_map<std::string, std::string>& Index() {
  static const auto* const kIndex = [] {
    auto* table = new std::unordered_map<std::string, std::string>();
    for (const internal::CountryRow& row : internal::CountryRows()) {
      for (const char* text :
           {row.alpha2, row.alpha3, row.numeric, row.name, row.official_name, row.common_name}) {
        if (*text != '\0') table->emplace(Key(text), row.alpha2);
      }
    }
    // The list's own names and codes come first: an own name never hides one of them.
    for (const OwnName& own : kOwnNames) table->emplace(Key(own.name), own.alpha2);
    return table;
  }();
  return *kIndex;
}

}  // namespace

std::optional<std::string> CountryCode(std::string_view country) {
  auto it = Index().find(Key(country));
  if (it == Index().end()) return std::nullopt;
  return it->second;
}

}  // namespace ozt::transformer::normalizephonenumber

// Country lookup: a country's name or code to its ISO 3166-1 alpha-2 code, from the ISO 3166-1
// list of the iso-codes package. Accepted, regardless of letter case, diacritics and white space
// around the text: the alpha-2, alpha-3 and numeric codes, the short name, the official name and
// the common name (so "DE", "deu", "276", "Germany" and "Federal Republic of Germany" all give
// "DE", and "Aland Islands" gives "AX"); and the names of about seventy countries in their own
// languages and scripts ("Deutschland", "Polska", "Türkiye", "España", "Ελλάδα", "Україна").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozt::transformer::normalizephonenumber {

// The alpha-2 code, or nothing for a text that names no country.
std::optional<std::string> CountryCode(std::string_view country);

}  // namespace ozt::transformer::normalizephonenumber

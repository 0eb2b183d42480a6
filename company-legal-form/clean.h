// The text folding behind the legal-form tables. Package-internal: the library and the build-time
// generator of the tables (data/generate.cpp) share it, so that the tables are folded exactly as
// names are looked up.
#pragma once

#include <string>
#include <string_view>

namespace legalform::internal {

// Removes the characters " & ' ( ) , - . / : U+00A0 U+2019 and lower-cases the rest (Unicode
// simple case mapping). Invalid UTF-8 bytes become U+FFFD.
std::string Clean(std::string_view text);

// The key of one word of a company name: diacritics folded, then cleaned.
std::string WordKey(std::string_view word);

// The folded form of a written legal form: the keys of its words written together.
std::string Fold(std::string_view text);

}  // namespace legalform::internal

// The phonetic codes that rules select by name. The registry is filled once and read-only; its
// functions are safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ozt::phonetic {

// A phonetic code of one token.
using Algorithm = std::function<std::string(std::string_view token)>;

// "soundex" and "metaphone": the encoder applied to the diacritics-folded token; "cologne": the
// Cologne encoder on the token as given (it folds by itself).
const std::map<std::string, Algorithm, std::less<>>& Algorithms();

}  // namespace ozt::phonetic

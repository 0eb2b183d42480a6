// The edit distances that the distance comparers select by name. The registry is filled once and
// read-only; its functions hold no state and are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ozt::distance {

// The number of edits between two tokens, counted over code points. Throws
// platform::errors::Error where the measure is undefined ("hamming" on tokens of unequal length).
using Algorithm = std::function<int64_t(std::string_view token1, std::string_view token2)>;

// "hamming", "lcsEditDistance", "levenshtein", "damerauLevenshtein", "osaDamerauLevenshtein".
const std::map<std::string, Algorithm, std::less<>>& Algorithms();

}  // namespace ozt::distance

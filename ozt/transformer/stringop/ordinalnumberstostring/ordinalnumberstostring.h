// The string operation that writes ordinal numbers from 1st to 999th as English words
// ("21st street" becomes "twenty-first street"), the words joined by a configurable separator.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"

namespace ozt::transformer::stringop::ordinalnumberstostring {

// Replaces every match of "([0-9]+)\s*(st|nd|rd|th)\b" whose number lies from 1 to 999 (leading
// zeros allowed) by the words for the number; other matches stay. The suffix need not fit.
std::string Replace(std::string_view s, std::string_view separator);

// The words for n (1 to 999) joined by separator.
std::string Words(int n, std::string_view separator);

// Reads "resultSeparator" (string, default "-").
std::function<std::string(std::string_view)> NewOperation(const config::Attributes& attributes);

}  // namespace ozt::transformer::stringop::ordinalnumberstostring

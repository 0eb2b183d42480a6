// The table of letters that decomposition leaves unchanged but that fold to one ASCII letter.
// Filled once, read-only afterwards.
#pragma once

#include <unordered_map>

namespace phonetics::diacrit {

const std::unordered_map<char32_t, char32_t>& UnavailableMapping();

}  // namespace phonetics::diacrit

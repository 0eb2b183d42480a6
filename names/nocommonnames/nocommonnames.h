// The common-name filter: drops a value that is among the most frequent names of one of the
// common name lists of package names. It serves as a string operation and as the nickname
// comparer's optional filter.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace names::nocommonnames {

// Maps a value to the empty string when its lower-case form (Unicode case mapping) is one of the
// names, and otherwise returns it unchanged. Read-only; safe to call from any number of threads.
using Operation = std::function<std::string(std::string_view)>;

// Loads the preset ("US_CITY", "US_FIRST_NAME" or "US_LAST_NAME") and drops its top_n most
// frequent names. Throws the preset's load error.
Operation NewOperation(std::string_view preset, int64_t top_n);

}  // namespace names::nocommonnames

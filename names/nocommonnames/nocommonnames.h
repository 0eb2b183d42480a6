// The common-name filter: drops a value that is among the most frequent names of one of the
// common name lists of package names. It serves as a string operation and as the nickname
// comparer's optional filter.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ozt/config/attributes.h"

namespace names::nocommonnames {

// Maps a value to the empty string when its lower-case form (Unicode case mapping) is one of the
// names, and otherwise returns it unchanged. Read-only; safe to call from any number of threads.
using Operation = std::function<std::string(std::string_view)>;

// Reads "preset" (string: "US_CITY", "US_FIRST_NAME" or "US_LAST_NAME") and "topN" (integer: how
// many of the most frequent names to drop), then loads the preset. Throws the attribute accessors'
// errors and the preset's load error.
Operation NewOperation(const ozt::config::Attributes& attributes);

}  // namespace names::nocommonnames

// Text forms of the scalars in a response: the JSON text that each scalar writer appends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server::graph::generated {

// ID, String and AssemblyState: the JSON string without HTML escapes; '"' and '\\' escaped,
// \t \n \r as such, other control characters as \u00xx, invalid UTF-8 as U+FFFD, everything else
// (HTML characters, non-ASCII) unchanged.
void AppendQuoted(std::string& out, std::string_view text);

// Float: the value text form (platform::text::FormatValue), the shortest decimal digits that read
// back as the same double, plain when the decimal exponent lies in [-4, 5], else as d.ddde±XX.
// Non-finite values have no form (nullopt).
std::optional<std::string> FormatFloat(double value);

}  // namespace server::graph::generated

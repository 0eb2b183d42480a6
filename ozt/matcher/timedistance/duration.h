// Duration texts such as "24h", "1h30m", "1.5h" and "-90s": an optional sign and one or more
// pieces, each a decimal number with an optional fraction directly followed by a unit ("ns", "us"
// or "µs" or "μs", "ms", "s", "m", "h"); "0" alone is zero.
#pragma once

#include <chrono>
#include <string_view>

namespace ozt::matcher::timedistance {

// Throws "invalid duration %q" (empty text, a malformed number, a value beyond the range of a
// signed 64-bit count of nanoseconds), "missing unit in duration %q" and "unknown unit %q in
// duration %q".
std::chrono::nanoseconds ParseDuration(std::string_view text);

}  // namespace ozt::matcher::timedistance

// Random identifiers: version-4 UUIDs in canonical form (36 characters, lower-case hex digits in
// groups of 8-4-4-4-12). Safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace platform::uuid {

// A new random version-4 UUID, e.g. "0b1c5f2e-8d4a-4f3b-9e21-6a7c0d9e8f10".
std::string New();

// True when text is a UUID in canonical form (any version, either case).
bool IsCanonical(std::string_view text);

}  // namespace platform::uuid

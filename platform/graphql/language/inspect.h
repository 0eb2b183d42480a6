// Request values (variables, coerced or not) as messages show them, the way the reference
// implementation's clients read them: `{ address: {}, tags: ["a", "b"] }`. Objects list their
// members in input order (names that are array indices first, in numeric order, as JavaScript
// objects hold them); strings are JSON strings; numbers are printed as JavaScript prints them.
// Long or deep values are shortened: at most ten items of a list ("... 3 more items"), and a
// non-empty list or object nested two levels below the top is "[Array]" or "[Object]".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace platform::graphql::language {

std::string Inspect(const nlohmann::ordered_json& value);

}  // namespace platform::graphql::language

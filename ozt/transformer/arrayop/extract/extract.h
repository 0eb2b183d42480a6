// The list operation "extract": the values found in the elements at dot paths, cleaned and
// lower-cased as the field transformer does. With one path, the non-null results in element
// order. With none or several, for each element the texts of every path (the empty text for
// nothing found) joined by "separator", leaving out elements where no path found anything.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::arrayop::extract {

// Attributes, in reading order: "paths" (strings, required), "separator" (string, required unless
// "paths" holds exactly one path).
std::function<platform::json::Json(const platform::json::Json& list)> NewOperation(
    const config::Attributes& attributes);

}  // namespace ozt::transformer::arrayop::extract

// The list operation "slice": the elements from "offset" up to, not including, "offset" plus
// "limit", cut at the list's end; empty for a negative offset, an offset at or past the end, or a
// limit of 0 or less. The end is computed without overflow for any offset and limit.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::arrayop::slice {

// Attributes, in reading order: "offset" (integer, default 0), "limit" (integer, required).
std::function<platform::json::Json(const platform::json::Json& list)> NewOperation(
    const config::Attributes& attributes);

}  // namespace ozt::transformer::arrayop::slice

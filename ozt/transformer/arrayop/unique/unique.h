// The list operation "unique": the first occurrence of each distinct element, in list order. Two
// elements are the same when they are of the same kind (null, boolean, integer, float, string,
// list, object) and have the same text form, so the integer 1, the float 1 and the string 1 differ.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::arrayop::unique {

// Reads no attributes.
std::function<platform::json::Json(const platform::json::Json& list)> NewOperation(
    const config::Attributes& attributes);

}  // namespace ozt::transformer::arrayop::unique

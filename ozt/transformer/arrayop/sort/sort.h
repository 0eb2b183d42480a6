// The list operation "sort": a new list of the elements in ascending order, or in the exact
// reverse of it. Numbers come first (compared exactly, integers against floats too; NaN below
// every other number), then strings (by bytes), then booleans, lists and objects (equal to each
// other), then nulls. The sort is stable.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::arrayop::sort {

using Json = platform::json::Json;

// Negative, zero or positive as a sorts before, with or after b in ascending order.
int Compare(const Json& a, const Json& b);

// Attribute "asc" (boolean, default true).
std::function<Json(const Json& list)> NewOperation(const config::Attributes& attributes);

}  // namespace ozt::transformer::arrayop::sort

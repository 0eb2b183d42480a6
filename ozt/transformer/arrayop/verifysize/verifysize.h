// The list operation "verifysize": the list itself when its length is at least "min" and at most
// "max", otherwise an empty list; a negative bound sets no bound.
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::arrayop::verifysize {

// Attributes, in reading order: "min" (integer, default -1), "max" (integer, default -1).
std::function<platform::json::Json(const platform::json::Json& list)> NewOperation(
    const config::Attributes& attributes);

}  // namespace ozt::transformer::arrayop::verifysize

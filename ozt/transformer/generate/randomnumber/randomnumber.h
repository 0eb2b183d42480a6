// The generate strategy "randomnumber": the decimal text of an integer drawn uniformly from "min"
// to "max" at every call, from one pseudo-random source shared by the whole process (safe for
// concurrent draws).
#pragma once

#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::generate::randomnumber {

// Attributes, in reading order: "min" and "max" (integers, required). Fails with "min must be less
// than or equal to max".
std::function<platform::json::Json()> NewStrategy(const config::Attributes& attributes);

}  // namespace ozt::transformer::generate::randomnumber

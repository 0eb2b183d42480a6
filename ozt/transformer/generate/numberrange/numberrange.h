// The generate strategy "numberrange": a new list of the decimal texts of all integers from "min"
// to "max", ascending. The whole list is built for every input, so a range is bounded.
#pragma once

#include <cstdint>
#include <functional>

#include "ozt/config/attributes.h"
#include "platform/json/json.h"

namespace ozt::transformer::generate::numberrange {

inline constexpr uint64_t kMaxNumbers = 1'000'000;

// Attributes, in reading order: "min" and "max" (integers, required). Fails with "min must be less
// than or equal to max", and with "range from {} to {} holds more than {} numbers" beyond
// kMaxNumbers.
std::function<platform::json::Json()> NewStrategy(const config::Attributes& attributes);

}  // namespace ozt::transformer::generate::numberrange

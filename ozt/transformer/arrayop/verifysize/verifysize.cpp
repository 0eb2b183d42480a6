/*
 * Reads both bounds once, then returns either a copy of the whole list or an empty one, never a
 * shortened list.
 */
#include "ozt/transformer/arrayop/verifysize/verifysize.h"

#include <cstdint>

namespace ozt::transformer::arrayop::verifysize {

using Json = platform::json::Json;

std::function<Json(const Json& list)> NewOperation(const config::Attributes& attributes) {
  const int64_t min = attributes.IntWithDefault("min", -1);
  const int64_t max = attributes.IntWithDefault("max", -1);
  return [min, max](const Json& list) {
    const auto size = static_cast<int64_t>(list.size());
    // With min 2 and max 3, a list of 3 passes and a list of 4 becomes empty.
    if ((min >= 0 && size < min) || (max >= 0 && size > max)) return Json::array();
    return list;
  };
}

}  // namespace ozt::transformer::arrayop::verifysize

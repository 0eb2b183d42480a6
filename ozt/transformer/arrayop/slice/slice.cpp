/*
 * Fixes offset and limit when the operation is built, then copies the chosen range of each list
 * into a new one.
 */
#include "ozt/transformer/arrayop/slice/slice.h"

#include <algorithm>
#include <cstdint>

namespace ozt::transformer::arrayop::slice {

using Json = platform::json::Json;

std::function<Json(const Json& list)> NewOperation(const config::Attributes& attributes) {
  const int64_t offset = attributes.IntWithDefault("offset", 0);
  const int64_t limit = attributes.Int("limit");
  return [offset, limit](const Json& list) {
    Json result = Json::array();
    const auto size = static_cast<int64_t>(list.size());
    // Past this check at least one element remains and limit is at least 1: with 5 elements,
    // offset 3 and limit 10, end is 3 + min(10, 2) = 5.
    if (offset < 0 || offset >= size || limit <= 0) return result;
    // size - offset is positive and small, so comparing with it never overflows.
    const int64_t end = offset + std::min(limit, size - offset);
    for (int64_t i = offset; i < end; ++i) result.push_back(list[static_cast<size_t>(i)]);
    return result;
  };
}

}  // namespace ozt::transformer::arrayop::slice

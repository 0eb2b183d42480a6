/*
 * Splits a descriptor limit into connections and a reserve.
 */
#include "server/transport/descriptors.h"

#include <algorithm>

namespace server::transport {

size_t ConnectionsForDescriptors(size_t limit) {
  // Limit 1024 reserves 256, 100 reserves 32, 40 reserves 20.
  size_t reserve = std::min(std::max<size_t>(32, limit / 4), limit / 2);
  return limit - reserve;
}

}  // namespace server::transport

/*
 * Derives default thread counts from the usable cores: 4 cores give 6 workers, 12 bulk and 2
 * heavy.
 */
#include "server/transport/options.h"

#include <algorithm>

#include "platform/concurrency/cores.h"

namespace server::transport {

size_t DefaultWorkers() { return platform::concurrency::UsableCores() + 2; }

size_t DefaultBulkWorkers() { return platform::concurrency::UsableCores() + 8; }

size_t DefaultHeavyWorkers() {
  // A single core halves to 0.
  return std::max<size_t>(1, platform::concurrency::UsableCores() / 2);
}

}  // namespace server::transport

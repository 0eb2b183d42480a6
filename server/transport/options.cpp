#include "server/transport/options.h"

#include "platform/concurrency/cores.h"

namespace server::transport {

size_t DefaultWorkers() { return platform::concurrency::UsableCores() + 2; }

size_t DefaultBulkWorkers() { return platform::concurrency::UsableCores() + 8; }

}  // namespace server::transport

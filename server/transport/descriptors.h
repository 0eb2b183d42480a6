// How many connections the file descriptors of the process may hold.
#pragma once

#include <cstddef>

namespace server::transport {

// The number of connections a process with this descriptor limit serves at once: the limit less
// a reserve (a quarter of it, at least 32 and at most half) kept for the listener, the store's
// files, logs and the connections being opened or closed.
size_t ConnectionsForDescriptors(size_t limit);

}  // namespace server::transport

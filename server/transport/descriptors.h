// The file descriptors the process may open, and how many of them connections may hold.
#pragma once

#include <cstddef>

namespace server::transport {

// Raises the process's soft limit on open files to its hard limit and returns the soft limit in
// force afterwards (unchanged when raising is not permitted).
size_t RaiseDescriptorLimit();

// The process's soft limit on open files now.
size_t DescriptorLimit();

// The number of connections a process with this descriptor limit serves at once: the limit less
// a reserve (a quarter of it, at least 32 and at most half) kept for the listener, the store's
// files, logs and the connections being opened or closed.
size_t ConnectionsForDescriptors(size_t limit);

}  // namespace server::transport

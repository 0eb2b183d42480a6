// The process's limit on open file descriptors.
#pragma once

#include <cstddef>

namespace platform::io {

// Raises the process's soft limit on open files to its hard limit and returns the soft limit in
// force afterwards (unchanged when raising is not permitted). The server calls it at start, and
// the test programs do, so that neither depends on the soft limit of the shell that started it.
size_t RaiseDescriptorLimit();

// The process's soft limit on open files now.
size_t DescriptorLimit();

}  // namespace platform::io

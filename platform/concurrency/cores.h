// The number of processor cores this process may run on: those of its affinity mask (taskset,
// cgroup cpusets), which can be fewer than the machine has.
#pragma once

#include <cstddef>

namespace platform::concurrency {

// At least 1; the machine's hardware threads when the mask cannot be read.
size_t UsableCores();

}  // namespace platform::concurrency

/*
 * Counts the cores the calling thread may run on, asking the scheduler before the standard
 * library.
 */
#include "platform/concurrency/cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform::concurrency {

size_t UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  // hardware_concurrency may return 0 when unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace platform::concurrency

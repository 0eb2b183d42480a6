#include "platform/concurrency/short_slices.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace platform::concurrency {

namespace {

// The kernel's struct sched_attr (sched_setattr(2)), which the C library may not declare.
struct SchedAttr {
  uint32_t size = sizeof(SchedAttr);
  uint32_t sched_policy = 0;
  uint64_t sched_flags = 0;
  int32_t sched_nice = 0;
  uint32_t sched_priority = 0;
  uint64_t sched_runtime = 0;  // for normal threads: the slice asked for, in ns (0: default)
  uint64_t sched_deadline = 0;
  uint64_t sched_period = 0;
  uint32_t sched_util_min = 0;
  uint32_t sched_util_max = 0;
};

bool GetAttr(SchedAttr* attr) {
#ifdef SYS_sched_getattr
  return syscall(SYS_sched_getattr, 0, attr, sizeof(SchedAttr), 0) == 0;
#else
  (void)attr;
  return false;
#endif
}

}  // namespace

bool RunInShortSlices() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
  SchedAttr attr;
  if (!GetAttr(&attr)) return false;
  // Only normal threads (SCHED_OTHER, SCHED_BATCH) have a slice to shorten.
  if (attr.sched_policy != SCHED_OTHER && attr.sched_policy != SCHED_BATCH) return false;
  attr.size = sizeof(SchedAttr);
  attr.sched_flags = 0;
  attr.sched_runtime = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kShortSlice).count());
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
#else
  return false;
#endif
}

std::chrono::nanoseconds CurrentSlice() {
  SchedAttr attr;
  if (!GetAttr(&attr)) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(attr.sched_runtime);
}

}  // namespace platform::concurrency

#include "platform/io/descriptor_limit.h"

#include <sys/resource.h>

namespace platform::io {

namespace {

// The soft limit of limit as a count; an unlimited one counts as 2^20.
size_t SoftLimit(const rlimit& limit) {
  return limit.rlim_cur == RLIM_INFINITY ? size_t{1} << 20 : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

size_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return SoftLimit(limit);
}

size_t DescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  return SoftLimit(limit);
}

}  // namespace platform::io

#include "platform/concurrency/background_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform::concurrency {

namespace {

#ifdef __linux__
// PRIO_PROCESS with a thread's ID addresses that one thread on Linux.
id_t ThisThread() { return static_cast<id_t>(gettid()); }
#endif

}  // namespace

bool RunAsBackgroundWork() {
#ifdef __linux__
  const int nice = CurrentNice();
  return setpriority(PRIO_PROCESS, ThisThread(), nice + kBackgroundNiceSteps) == 0;
#else
  return false;
#endif
}

int CurrentNice() {
#ifdef __linux__
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, ThisThread());
  return errno == 0 ? nice : 0;
#else
  return 0;
#endif
}

}  // namespace platform::concurrency

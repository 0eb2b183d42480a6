// Threads of bulk work (the request threads that decode and index submissions, the workers that
// assemble them) run at a lower priority than the threads that answer reads. When both wait for a
// core, a read's thread then takes it at once and keeps it for its short work, instead of sharing
// it evenly with every busy bulk thread: a search of about a millisecond of work otherwise spreads
// over many turns of the bulk threads (under a steady load, several per core are runnable).
//
// Bulk work is not starved: a lower priority is a smaller weight, not a lower class, so bulk
// threads still get their share whenever reads are busy, and all of the processor when reads are
// few (most of the time: a read's work is short). All bulk threads get the same step, so their
// shares among themselves (indexing vs assembly) stay as they were.
//
// On Linux the priority (nice value) is per thread; lowering it needs no privilege and cannot be
// undone by the thread itself, so it is set once, when the thread starts.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace platform::concurrency {

// Nice steps added to a bulk thread's priority: a bulk thread then weighs about a tenth of a read's
// thread.
inline constexpr int kBackgroundNiceSteps = 10;

// The calling thread's nice value (0 where the system reports none). On Linux, PRIO_PROCESS with a
// thread's ID addresses that one thread.
inline int CurrentNice() {
#ifdef __linux__
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : 0;
#else
  return 0;
#endif
}

// Lowers the calling thread's priority by kBackgroundNiceSteps (the rest of the process keeps its
// own). False when the system refuses or has no per-thread priorities: the thread runs as before.
inline bool RunAsBackgroundWork() {
#ifdef __linux__
  return setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()),
                     CurrentNice() + kBackgroundNiceSteps) == 0;
#else
  return false;
#endif
}

}  // namespace platform::concurrency

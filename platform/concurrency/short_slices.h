// Latency-sensitive threads (those that read requests and answer reads) ask the scheduler for
// short time slices. On a kernel that schedules by virtual deadlines (Linux 6.12 and later), a
// thread with a slice shorter than that of the running thread has the earlier deadline when it
// wakes, so it preempts that thread at once instead of waiting for its slice (a few milliseconds on
// a machine of several cores) to end. The share of processor time stays that of the thread's
// priority: busy threads lose nothing but the moment at which they run. Elsewhere the request
// changes nothing.
#pragma once

#include <chrono>

namespace platform::concurrency {

// The slice asked for: well below the default, yet long enough for a read's own work (about a
// millisecond), which would otherwise be put back behind the busy threads when its slice ends.
inline constexpr std::chrono::microseconds kShortSlice{1000};

// Asks for kShortSlice for the calling thread, keeping its policy and priority. False when the
// thread's policy has no slices or the system refuses or does not know the request (the thread
// then runs as before).
bool RunInShortSlices();

// The slice of the calling thread as the kernel reports it (zero when it reports none).
std::chrono::nanoseconds CurrentSlice();

}  // namespace platform::concurrency

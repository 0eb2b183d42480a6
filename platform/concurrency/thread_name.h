// Names of threads, as process listings and profilers (top -H, perf --sort comm) show them.
#pragma once

#include <string_view>

namespace platform::concurrency {

// Names the calling thread; the system keeps the first 15 bytes. Best effort: a refused name
// leaves the thread as it was.
void NameThisThread(std::string_view name);

}  // namespace platform::concurrency

// Threads of bulk work (submissions: decoding and indexing records) run at a lower priority than
// the rest of the process, so that when both wait for a core the threads that answer reads get
// the larger share and a read's work, once started, is not spread over many turns behind them.
// The step is small on purpose: bulk threads still take most of the processor whenever reads are
// few, and a bulk thread that holds a lock others wait for (the jq lock, an index part) is not
// left without turns while higher-priority threads run.
//
// On Linux the priority (nice value) is per thread; lowering it needs no privilege and cannot be
// undone by the thread itself, so it is set once, when the thread starts.
#pragma once

namespace platform::concurrency {

// Nice steps added to a bulk thread's priority.
inline constexpr int kBackgroundNiceSteps = 3;

// Lowers the calling thread's priority by kBackgroundNiceSteps (the rest of the process keeps its
// own). False when the system refuses or has no per-thread priorities: the thread runs as before.
bool RunAsBackgroundWork();

// The calling thread's nice value (0 where the system reports none).
int CurrentNice();

}  // namespace platform::concurrency

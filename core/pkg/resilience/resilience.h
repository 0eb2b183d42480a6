// Retrying calls that may fail for a moment, and the standard time-outs of repository calls.
#pragma once

#include <chrono>
#include <functional>

#include "platform/context/context.h"

namespace core::resilience {

// Creating and updating rows, creating index entries, sending entity events.
inline constexpr std::chrono::seconds ShortTimeout{30};
// Look-ups of rows and hits, deleting rows, the outdated-version disassembly command.
inline constexpr std::chrono::seconds MediumTimeout{60};
// Rewriting index entries, saving entity files.
inline constexpr std::chrono::seconds LongTimeout{120};

// Runs action until it returns without throwing (an Error or another std::exception); ctx must
// carry a deadline (else common.illegal_state "MUST have a context with a deadline", and action
// never runs). After failure n it logs a warning and pauses n(n+1)/2 x 10 ms; when that pause
// would pass the deadline it throws common.timeout "cancelled retry execution before deadline
// ({}) was exceeded, received {} errors before"; when ctx ends during the pause it throws ctx's
// error. The action's own errors are only counted and logged, never rethrown.
void Try(const platform::context::Context& ctx, const std::function<void()>& action);

// Where Try reads the time and how it pauses (false: ctx ended first). The two-argument Try uses
// the system clock and ctx.SleepFor; tests pass a clock of their own.
struct TryClock {
  std::function<platform::context::TimePoint()> now;
  std::function<bool(const platform::context::Context&, platform::context::Duration)> sleep;
};
void Try(const platform::context::Context& ctx, const std::function<void()>& action,
         const TryClock& clock);

}  // namespace core::resilience

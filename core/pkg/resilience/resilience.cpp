/*
 * Repeats an action with growing pauses until it succeeds or the context's time runs out. The
 * short overload supplies the real clock and sleep; the long one holds the loop, so tests can
 * drive it with a simulated time.
 */
#include "core/pkg/resilience/resilience.h"

#include <cstdint>
#include <exception>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"

namespace core::resilience {

namespace context = platform::context;
namespace errors = platform::errors;

void Try(const context::Context& ctx, const std::function<void()>& action) {
  Try(ctx, action,
      TryClock{[] { return context::Clock::now(); },
               [](const context::Context& c, context::Duration d) { return c.SleepFor(d); }});
}

void Try(const context::Context& ctx, const std::function<void()>& action, const TryClock& clock) {
  std::optional<context::TimePoint> deadline = ctx.Deadline();
  if (!deadline) throw errors::IllegalState().New("MUST have a context with a deadline");
  for (int64_t n = 1;; ++n) {
    try {
      action();
      return;
    } catch (const std::exception&) {
      // Library exceptions (I/O, parsing) are failures of the action like any Error.
      platform::log::Warn()
          .Field("attempt", n)
          .Err(errors::FromCurrentException())
          .Msg("trying to execute action failed, retrying");
    }
    // Pauses run 10, 30, 60, 100 ms for n = 1 to 4; n * (n + 1) is even, so the halving loses
    // nothing.
    auto pause = std::chrono::milliseconds(n * (n + 1) / 2 * 10);
    // Tested before sleeping, so the caller hears of the failure without waiting for a retry that
    // cannot happen. A pause ending exactly at the deadline is still taken.
    if (clock.now() + pause > *deadline) {
      throw errors::Timeout().Newf(
          "cancelled retry execution before deadline ({}) was exceeded, received {} errors before",
          platform::timefmt::DefaultText(context::ToWallClock(*deadline)), n);
    }
    if (!clock.sleep(ctx, pause)) throw ctx.Err().value_or(context::DeadlineExceeded());
  }
}

}  // namespace core::resilience

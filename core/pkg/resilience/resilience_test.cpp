/*
 * Exercises the retry loop through its four ways out: success after failures, giving up ahead of
 * the deadline, refusal without a deadline, and cancellation while waiting. The fixture collects
 * each log line as JSON, so tests can count failures as well as calls. The deadline test replaces
 * the clock and the sleep; the others run on the real ones.
 */
#include "core/pkg/resilience/resilience.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"

namespace core::resilience {
namespace {

namespace context = platform::context;
namespace errors = platform::errors;
using namespace std::chrono_literals;

class TryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::log::SetOutput(
        [this](std::string_view line) { logged_.push_back(nlohmann::json::parse(line)); });
  }
  // The sink captures this fixture, so it must be detached before the fixture is destroyed.
  void TearDown() override { platform::log::SetOutput(nullptr); }

  std::vector<nlohmann::json> logged_;
};

// Two failures cost pauses of 10 and 30 ms, far inside the 10 s limit, so the third call is
// reached.
TEST_F(TryTest, RetriesUntilSuccessAndLogsEachFailure) {
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 10s);
  int calls = 0;
  Try(ctx, [&] {
    // Library exceptions count as failures too.
    if (++calls == 1) throw errors::Errorf("failure {}", calls);
    if (calls == 2) throw std::runtime_error("failure 2");
  });
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(logged_.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(logged_[i]["level"], "warn");
    EXPECT_EQ(logged_[i]["attempt"], i + 1);
    EXPECT_EQ(logged_[i]["error"], "failure " + std::to_string(i + 1));
    EXPECT_EQ(logged_[i]["message"], "trying to execute action failed, retrying");
  }
}

TEST_F(TryTest, GivesUpBeforeAPauseWouldPassTheDeadline) {
  // A clock that moves only when Try pauses, so the count does not depend on the machine's speed.
  // Pauses are 10, 30, 60 ms: after the third failure (40 ms in) the next pause would end past a
  // 50 ms deadline.
  context::TimePoint now = context::Clock::now() + 1h;  // the real deadline stays far away
  auto [ctx, cancel] = context::WithDeadline(context::Context::Background(), now + 50ms);
  std::vector<context::Duration> pauses;
  TryClock clock{[&] { return now; },
                 [&](const context::Context&, context::Duration d) {
                   // Recording the pause and moving the time forward stands in for sleeping;
                   // returning true tells Try that the context is still alive.
                   pauses.push_back(d);
                   now += std::chrono::duration_cast<context::Clock::duration>(d);
                   return true;
                 }};
  int calls = 0;
  try {
    Try(
        ctx,
        [&] {
          ++calls;
          throw errors::Error("always");
        },
        clock);
    FAIL() << "Try should have thrown";
  } catch (const errors::Error& err) {
    EXPECT_TRUE(errors::IsOfType(err, errors::Timeout()));
    EXPECT_EQ(err.Text(),
              "common.timeout: cancelled retry execution before deadline (" +
                  platform::timefmt::DefaultText(context::ToWallClock(*ctx.Deadline())) +
                  ") was exceeded, received 3 errors before");
  }
  EXPECT_EQ(calls, 3);
  // The 60 ms pause is computed but never slept, since 40 + 60 is past 50. The third failure is
  // still logged, because logging comes before the deadline check.
  EXPECT_EQ(pauses, (std::vector<context::Duration>{10ms, 30ms}));
  EXPECT_EQ(logged_.size(), 3u);
}

TEST_F(TryTest, NeedsADeadline) {
  bool ran = false;
  try {
    Try(context::Context::Background(), [&] { ran = true; });
    FAIL() << "Try should have thrown";
  } catch (const errors::Error& err) {
    EXPECT_EQ(err.Text(), "common.illegal_state: MUST have a context with a deadline");
    EXPECT_TRUE(errors::IsOfType(err, errors::IllegalState()));
  }
  EXPECT_FALSE(ran);
}

TEST_F(TryTest, CancellationDuringAPauseEndsWithTheContextError) {
  // An hour is long enough that the cancellation, not the deadline, ends the retries.
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 1h);
  std::promise<void> failed_once;
  bool first = true;
  // The launch policy must be async: a deferred task would start only at get(), and the wait for
  // the first failure below would never end.
  auto running = std::async(std::launch::async, [&, ctx = ctx] {
    Try(ctx, [&] {
      // The action runs again after each pause, but a promise can be set only once.
      if (first) {
        first = false;
        failed_once.set_value();
      }
      throw errors::Error("again");
    });
  });
  // Waiting for the first failure makes sure that Try is already under way when the context is
  // cancelled.
  failed_once.get_future().wait();
  cancel();
  try {
    // The exception thrown by Try in the other thread is rethrown here by get().
    running.get();
    FAIL() << "Try should have thrown";
  } catch (const errors::Error& err) {
    EXPECT_TRUE(errors::Is(err, context::Canceled()));
  }
}

}  // namespace
}  // namespace core::resilience

/*
 * Drives the counter table with a hand-set clock, so that expiry and eviction are checked without
 * waiting.
 */
#include "core/internal/pkg/cache/decay/cache.h"

#include <gtest/gtest.h>

namespace core::decay {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  Cache::Clock::time_point t{};
  std::function<Cache::Clock::time_point()> Fn() {
    // The function reads t through this, so moving t forward shows at the cache's next call; the
    // clock must outlive the cache.
    return [this] { return t; };
  }
};

TEST(DecayCache, FullTableEvictsTheSmallestCount) {
  FakeClock clock;
  Cache c(2, 1h, clock.Fn());
  c.Increment("a");
  c.Increment("a");
  c.Increment("b");
  // The table is full with a at 2 and b at 1, so counting c evicts b.
  c.Increment("c");
  EXPECT_EQ(c.Peek("a"), 2);
  EXPECT_EQ(c.Peek("b"), 0);
  EXPECT_EQ(c.Peek("c"), 1);
}

TEST(DecayCache, EqualCountsLoseExactlyOne) {
  FakeClock clock;
  Cache c(2, 1h, clock.Fn());
  c.Increment("a");
  c.Increment("b");
  c.Increment("c");
  // Which of two equal counts goes depends on the map's iteration order, so only the sum is fixed.
  EXPECT_EQ(c.Peek("a") + c.Peek("b"), 1);
  EXPECT_EQ(c.Peek("c"), 1);
}

TEST(DecayCache, CountingAnExistingKeyNeverEvicts) {
  FakeClock clock;
  Cache c(2, 1h, clock.Fn());
  c.Increment("a");
  c.Increment("b");
  c.Increment("b");
  EXPECT_EQ(c.Peek("a"), 1);
  EXPECT_EQ(c.Peek("b"), 2);
}

TEST(DecayCache, ExpiredEntriesLeaveOnlyWhenANewKeyIsCounted) {
  FakeClock clock;
  Cache c(0, 10s, clock.Fn());
  c.Increment("old");
  clock.t += 11s;
  EXPECT_EQ(c.Peek("old"), 1);
  c.Increment("new");
  EXPECT_EQ(c.Peek("old"), 0);
  EXPECT_EQ(c.Peek("new"), 1);
}

TEST(DecayCache, SizeZeroIsUnbounded) {
  FakeClock clock;
  Cache c(0, 1h, clock.Fn());
  for (int i = 0; i < 50; ++i) c.Increment("k" + std::to_string(i));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(c.Peek("k" + std::to_string(i)), 1);
}

}  // namespace
}  // namespace core::decay

/*
 * Checks StripedLocks on one thread first, then under contention. The single-threaded tests lean
 * on blocking: a stripe wrongly kept would make a later Lock or LockAll that needs it hang rather
 * than fail an expectation. The contention test keeps its own count of occupants per stripe,
 * changed only while a Held lives, and gathers violations from four threads for one check after
 * they are joined.
 */
#include "platform/concurrency/striped_locks.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace platform::concurrency {
namespace {

TEST(StripedLocks, DisjointStripesAreHeldAtOnceAndReleasedStripesAreFreeAgain) {
  StripedLocks locks(8);
  // One thread holds both: a Lock that waited for the other would never return.
  StripedLocks::Held a = locks.Lock({1, 3, 3, 11});  // 11 is stripe 3 again
  StripedLocks::Held b = locks.Lock({2, 4});
  EXPECT_EQ(a.stripes(), (std::vector<size_t>{1, 3}));
  EXPECT_FALSE(a.all());

  StripedLocks::Held moved = std::move(a);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
  moved.Reset();
  StripedLocks::Held again = locks.Lock({1, 3});
  again = StripedLocks::Held();
  b.Reset();
  // LockAll returns only once no stripe is held, so getting past it shows that the assignment and
  // the Reset above released theirs.
  StripedLocks::Held all = locks.LockAll();
  EXPECT_TRUE(all.all());
  all.Reset();
  EXPECT_FALSE(locks.Lock({5}).empty());

  EXPECT_EQ(locks.StripeOf("key"), locks.StripeOf(std::string("key")));
  EXPECT_LT(locks.StripeOf("key"), locks.count());
}

TEST(StripedLocks, TryLockTakesOnlyFreeStripesAndSubscribersHearEveryRelease) {
  StripedLocks locks(8);
  int releases = 0;
  const uint64_t id = locks.Subscribe([&releases] { ++releases; });
  std::vector<size_t> wanted = {11, 1, 3};
  locks.Normalize(wanted);
  EXPECT_EQ(wanted, (std::vector<size_t>{1, 3}));
  StripedLocks::Held held = locks.Lock({3});
  // Stripe 1 is free but 3 is held, so neither is taken.
  std::optional<StripedLocks::Held> tried = locks.TryLock(wanted);
  EXPECT_FALSE(tried);
  EXPECT_EQ(wanted, (std::vector<size_t>{1, 3}));  // left as it was
  held.Reset();
  EXPECT_EQ(releases, 1);
  tried = locks.TryLock(wanted);
  ASSERT_TRUE(tried);
  EXPECT_EQ(tried->stripes(), (std::vector<size_t>{1, 3}));
  std::vector<size_t> other = {2};
  EXPECT_TRUE(locks.TryLock(other));  // a temporary: released at once
  EXPECT_EQ(releases, 2);
  tried.reset();
  EXPECT_EQ(releases, 3);
  locks.Unsubscribe(id);
  // This release comes after Unsubscribe, so the count stays at 3.
  locks.LockAll().Reset();
  EXPECT_EQ(releases, 3);
}

// Threads take random, overlapping sets of stripes and now and then all of them: no stripe is
// ever held twice, and nothing is held beside a holder of every stripe.
TEST(StripedLocks, OverlappingHoldersAndHoldersOfEveryStripeExcludeEachOther) {
  constexpr size_t kStripes = 16;
  StripedLocks locks(kStripes);
  std::array<std::atomic<int>, kStripes> occupants{};
  std::atomic<int> all_holders{0};
  std::atomic<int> violations{0};
  auto run = [&](uint32_t seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 400; ++i) {
      if (random() % 40 == 0) {
        StripedLocks::Held held = locks.LockAll();
        // fetch_add returns the count before the addition, so anything but 0 means a second holder
        // of every stripe.
        if (all_holders.fetch_add(1) != 0) ++violations;
        for (const auto& occupant : occupants) {
          if (occupant.load() != 0) ++violations;
        }
        all_holders.fetch_sub(1);
        continue;
      }
      std::vector<size_t> wanted;
      // Draws 1 to 4 stripes, possibly the same one twice, so that Lock and Normalize have
      // duplicates to drop.
      for (size_t n = 1 + random() % 4; n > 0; --n) wanted.push_back(random() % kStripes);
      StripedLocks::Held held;
      if (random() % 2 == 0) {
        held = locks.Lock(wanted);
      } else {
        locks.Normalize(wanted);
        std::optional<StripedLocks::Held> tried;
        while (!(tried = locks.TryLock(wanted))) std::this_thread::yield();
        held = std::move(*tried);
      }
      if (all_holders.load() != 0) ++violations;
      for (size_t stripe : held.stripes()) {
        if (occupants[stripe].fetch_add(1) != 0) ++violations;
      }
      // Lets other threads run while the stripes are held, which makes a wrong overlap likelier to
      // show.
      std::this_thread::yield();
      // Taken back while held still lives; after the release, the next holder could see the old
      // count and report a false violation.
      for (size_t stripe : held.stripes()) occupants[stripe].fetch_sub(1);
    }
  };
  std::vector<std::thread> threads;
  // Seeds 17 to 20 give each thread its own repeatable draws; how the threads interleave still
  // varies.
  for (uint32_t t = 0; t < 4; ++t) threads.emplace_back(run, 17 + t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
}

}  // namespace
}  // namespace platform::concurrency

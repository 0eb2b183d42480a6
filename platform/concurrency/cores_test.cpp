#include "platform/concurrency/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace platform::concurrency {
namespace {

// Runs on a thread of its own, so that narrowing its affinity leaves the test program alone.
TEST(UsableCoresTest, FollowsTheAffinityMask) {
  size_t all = 0;
  size_t narrowed = 0;
  std::thread([&] {
    all = UsableCores();
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int first = 0;
    while (!CPU_ISSET(first, &set)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    narrowed = UsableCores();
  }).join();
  EXPECT_GE(all, 1u);
  EXPECT_LE(all, std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_EQ(narrowed, 1u);
}

}  // namespace
}  // namespace platform::concurrency

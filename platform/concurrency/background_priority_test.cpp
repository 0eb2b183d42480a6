#include "platform/concurrency/background_priority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace platform::concurrency {
namespace {

// On a thread of its own: the test program and its other threads keep their priority.
TEST(BackgroundPriorityTest, OnlyTheCallingThreadIsLowered) {
  const int before = CurrentNice();
  bool applied = false;
  int after = 0;
  std::thread([&] {
    applied = RunAsBackgroundWork();
    after = CurrentNice();
  }).join();
  if (applied) {
    // At the lowest priority already, the system keeps the thread there.
    EXPECT_EQ(after, std::min(before + kBackgroundNiceSteps, 19));
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(CurrentNice(), before);
}

}  // namespace
}  // namespace platform::concurrency

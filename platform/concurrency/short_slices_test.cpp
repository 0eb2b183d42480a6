#include "platform/concurrency/short_slices.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::concurrency {
namespace {

// On a thread of its own, so that the test program keeps its slice. Where the kernel knows no
// slices the request is refused and nothing changes.
TEST(ShortSlicesTest, TheCallingThreadAloneGetsTheSlice) {
  const std::chrono::nanoseconds before = CurrentSlice();
  bool applied = false;
  std::chrono::nanoseconds after{0};
  std::thread([&] {
    applied = RunInShortSlices();
    after = CurrentSlice();
  }).join();
  if (applied) {
    EXPECT_EQ(after, kShortSlice);
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(CurrentSlice(), before);
}

}  // namespace
}  // namespace platform::concurrency

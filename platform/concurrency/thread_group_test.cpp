#include "platform/concurrency/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

namespace platform::concurrency {
namespace {

TEST(ThreadGroupTest, JoinWaitsForEveryThreadAndWhatTheyStarted) {
  std::atomic<int> ran{0};
  auto held = std::make_shared<int>(0);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  {
    ThreadGroup group;
    for (int i = 0; i < 4; ++i) {
      group.Start([&, held, open] {
        open.wait();
        // A running thread may start another; Join waits for it as well.
        group.Start([&ran, held] { ++ran; });
        ++ran;
      });
    }
    EXPECT_EQ(group.Running(), 4u);  // none can finish before the gate opens
    gate.set_value();
    group.Join();
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(group.Running(), 0u);
    // Every thread let go of what it captured before Join returned.
    EXPECT_EQ(held.use_count(), 1);
    // The group stays usable after Join; the destructor joins the rest.
    group.Start([&ran] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 9);
}

}  // namespace
}  // namespace platform::concurrency

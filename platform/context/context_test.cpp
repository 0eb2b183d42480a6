/*
 * Builds chains of contexts and checks what each node reports once it, or a node above it, has
 * ended. Most deadlines lie an hour ahead or already in the past, so the results hardly depend on
 * the machine's speed; tests that need time to pass use milliseconds. Second threads appear where
 * a cancellation must meet a sleep or a running callback.
 */
#include "platform/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace platform::context {
namespace {

using namespace std::chrono_literals;

// Keys are compared by address, so the value plays no part: kOtherKey below is 0 too and still a
// different key.
const int kKeyForTest = 0;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.Done());
  EXPECT_NO_THROW(bg.ThrowIfDone());
  EXPECT_TRUE(bg.SleepFor(1ms));
  bool called = false;
  // The root has no cancellable node at or above it, so OnCancel drops the callback and returns an
  // empty Subscription.
  Subscription sub = bg.OnCancel([&] { called = true; });
  EXPECT_FALSE(called);
}

TEST(ContextTest, CancelPropagatesToDescendantsNotAncestors) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  // A value node keeps no cancel state: Err and OnCancel climb from it to child, which is also
  // where grandchild's propagation gets registered.
  Context valued = child.WithValue(&kKeyForTest, std::make_shared<int>(7));
  auto [grandchild, cancel_grandchild] = WithTimeout(valued, 1h);

  // Cancelling runs grandchild's propagation on this thread before it returns, so the checks need
  // no waiting.
  cancel_child();
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(valued.Done());
  EXPECT_TRUE(grandchild.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
  EXPECT_TRUE(errors::Is(*grandchild.Err(), Canceled()));
  cancel_child();  // a second call changes nothing

  try {
    valued.ThrowIfDone();
    FAIL() << "should have thrown";
  } catch (const errors::Error& e) {
    EXPECT_TRUE(errors::Is(e, Canceled()));
  }

  // A context derived from an ended one is ended from the start.
  auto [late, cancel_late] = WithCancel(child);
  // WithCancel registers on child, finds it cancelled and runs the propagation at once, so late
  // has its error before it is returned.
  EXPECT_TRUE(late.Done());
  cancel_parent();
}

TEST(ContextTest, DeadlinesNeverExceedTheParent) {
  auto [parent, cancel] = WithTimeout(Context::Background(), 1h);
  auto [longer, c1] = WithTimeout(parent, 2h);
  auto [shorter, c2] = WithTimeout(parent, 1min);
  // The smaller of 2h and the parent's 1h is the parent's own time point, copied, so the two
  // compare exactly equal.
  EXPECT_EQ(longer.Deadline(), parent.Deadline());
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
  Context valued = shorter.WithValue(&kKeyForTest, nullptr);
  EXPECT_EQ(valued.Deadline(), shorter.Deadline());

  auto [past, c3] = WithDeadline(parent, Clock::now() - 1s);
  // No timer ends a context: Err compares the deadline with the clock whenever it is asked.
  EXPECT_TRUE(past.Done());
  EXPECT_TRUE(errors::Is(*past.Err(), DeadlineExceeded()));
  EXPECT_EQ(past.Err()->Text(), "context deadline exceeded");
  EXPECT_FALSE(parent.Done());
}

TEST(ContextTest, CancellingAfterTheDeadlineKeepsDeadlineExceeded) {
  auto [ended, cancel] = WithDeadline(Context::Background(), Clock::now() - 1s);
  // child inherits the passed deadline. When cancel reaches each node, CancelState sees that
  // deadline behind it and stores DeadlineExceeded instead of Canceled.
  auto [child, cancel_child] = WithCancel(ended);
  cancel();
  for (const Context& ctx : {ended, child}) {
    ASSERT_TRUE(ctx.Err().has_value());
    EXPECT_TRUE(errors::Is(*ctx.Err(), DeadlineExceeded())) << ctx.Err()->Text();
  }
  // Before its deadline a cancellation is a cancellation.
  auto [live, cancel_live] = WithTimeout(Context::Background(), 1h);
  cancel_live();
  EXPECT_TRUE(errors::Is(*live.Err(), Canceled()));
}

TEST(ContextTest, HugeDurationsSaturateInsteadOfOverflowing) {
  auto [forever, cancel] = WithTimeout(Context::Background(), Duration::max());
  EXPECT_EQ(forever.Deadline(), TimePoint::max());
  EXPECT_FALSE(forever.Done());
  cancel();
  EXPECT_FALSE(forever.SleepFor(Duration::max()));  // ends at once: already cancelled
  // The wake time lies far in the past, so the sleep returns at once, and true because no deadline
  // cut it short.
  EXPECT_TRUE(Context::Background().SleepFor(Duration::min()));
  auto [past, cancel_past] = WithTimeout(Context::Background(), Duration::min());
  EXPECT_TRUE(past.Done());
}

TEST(ContextTest, SleepForStopsAtDeadlineOrCancel) {
  auto [expired, c1] = WithDeadline(Context::Background(), Clock::now() - 1ms);
  EXPECT_FALSE(expired.SleepFor(1h));

  auto [soon, c2] = WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(soon.SleepFor(1h));  // returns at the deadline, not after an hour
  EXPECT_TRUE(soon.Done());

  auto [ctx, cancel] = WithCancel(Context::Background());
  // cancel may come before or after the sleeper starts to wait. SleepFor tests the error under the
  // lock before each wait, so neither order loses the wake-up.
  auto sleeper = std::async(std::launch::async, [ctx = ctx] { return ctx.SleepFor(1h); });
  cancel();
  EXPECT_FALSE(sleeper.get());

  auto [live, c3] = WithTimeout(Context::Background(), 1h);
  EXPECT_TRUE(live.SleepFor(1ms));
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterReset) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, child_cancel] = WithTimeout(parent, 1h);
  int through_parent = 0, reset_one = 0;
  Subscription a = child.OnCancel([&] { ++through_parent; });
  Subscription b = child.OnCancel([&] { ++reset_one; });
  b.Reset();
  cancel();
  // The parent's cancellation has already set child's error, so this call returns early and the
  // count stays 1.
  child_cancel();
  EXPECT_EQ(through_parent, 1);
  EXPECT_EQ(reset_one, 0);

  int late = 0;
  Subscription c = child.OnCancel([&] { ++late; });  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(ContextTest, DeadlineExpiryDoesNotCallOnCancel) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 1ms);
  bool called = false;
  Subscription sub = ctx.OnCancel([&] { called = true; });
  // Returns at the 1ms deadline. Expiry sets no error on the node and runs nothing, so the
  // callback stays registered until sub is destroyed.
  ctx.SleepFor(1h);
  EXPECT_TRUE(ctx.Done());
  EXPECT_FALSE(called);
}

TEST(ContextTest, ResetWaitsForARunningCallback) {
  // The callback touches an object that the subscriber destroys right after Reset: Reset must
  // not return while the cancelling thread is still inside the callback.
  for (int round = 0; round < 50; ++round) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::promise<void> entered;
    auto entered_future = entered.get_future();
    std::atomic<bool> signalled{false};
    // p is a bare pointer, so only Reset's wait keeps the counter alive for fetch_add. The sleep
    // widens the time in which a Reset that returned too early would show.
    Subscription sub = ctx.OnCancel([&, p = alive.get()] {
      if (!signalled.exchange(true)) entered.set_value();
      std::this_thread::sleep_for(1ms);
      p->fetch_add(1);
    });
    std::thread canceller([cancel = cancel] { cancel(); });
    // Even rounds make sure that Reset meets a running callback. Odd rounds leave the order open:
    // Reset may unregister the callback first, and then entered is never set.
    if (round % 2 == 0) entered_future.wait();
    sub.Reset();
    alive.reset();  // ASan reports a use after free if the callback still runs
    canceller.join();
  }
}

TEST(ContextTest, ResetInsideItsOwnCallbackDoesNotDeadlock) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Subscription sub;
  // The callback runs on the thread that calls Reset. Reset compares thread ids and returns
  // instead of waiting for itself to finish.
  sub = ctx.OnCancel([&] { sub.Reset(); });
  cancel();
  SUCCEED();
}

TEST(ContextTest, ValuesAreFoundThroughParents) {
  static const int kOtherKey = 0;
  Context a = Context::Background().WithValue(&kKeyForTest, std::make_shared<int>(1));
  auto [b, cancel] = WithCancel(a);
  Context c = b.WithValue(&kOtherKey, std::make_shared<std::string>("x"));
  // ValueAs casts without a check, so the type asked for must be the one stored under the key.
  EXPECT_EQ(*c.ValueAs<int>(&kKeyForTest), 1);
  EXPECT_EQ(*c.ValueAs<std::string>(&kOtherKey), "x");
  EXPECT_EQ(a.Value(&kOtherKey), nullptr);
  // Nodes without a value hold a null key, so Value never takes a null key as a match.
  EXPECT_EQ(c.Value(nullptr), nullptr);
  // The look-up stops at the nearest node with the key. Deriving changes no parent, so c still
  // finds 1.
  Context shadow = c.WithValue(&kKeyForTest, std::make_shared<int>(2));
  EXPECT_EQ(*shadow.ValueAs<int>(&kKeyForTest), 2);
  EXPECT_EQ(*c.ValueAs<int>(&kKeyForTest), 1);
}

}  // namespace
}  // namespace platform::context

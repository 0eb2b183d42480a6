#include "ozt/transformer/field/jq_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ozt::transformer::field {
namespace {

using platform::concurrency::Mutex;
using platform::concurrency::MutexLock;

// Waits (without a fixed sleep) until n tasks of the class wait for the lock.
void AwaitWaiting(const JqLock& lock, bool bulk, int n) {
  while (lock.Waiting(bulk) != n) std::this_thread::yield();
}

// Takes the lock, notes the taking in order, releases it.
class Takings {
 public:
  void Take(JqLock& lock, bool bulk, char name) {
    JqLockHolder holder(lock, bulk);
    MutexLock l(mu_);
    order_ += name;
  }
  std::string order() {
    MutexLock l(mu_);
    return order_;
  }

 private:
  Mutex mu_;
  std::string order_ GUARDED_BY(mu_);
};

TEST(JqLockTest, AWaitingSearchGoesBeforeWaitingBulkWork) {
  JqLock lock;
  Takings takings;
  lock.Lock(/*bulk=*/true);
  std::thread bulk([&] { takings.Take(lock, /*bulk=*/true, 'b'); });
  AwaitWaiting(lock, true, 1);
  std::thread search([&] { takings.Take(lock, /*bulk=*/false, 's'); });
  AwaitWaiting(lock, false, 1);
  lock.Unlock();
  bulk.join();
  search.join();
  EXPECT_EQ(takings.order(), "sb");
}

// Others that keep taking the lock pass over a waiting bulk task at most kMaxPassedOver times.
TEST(JqLockTest, BulkWorkIsNotStarved) {
  JqLock lock;
  Takings takings;
  constexpr int kRounds = JqLock::kMaxPassedOver * 3;
  lock.Lock(/*bulk=*/false);
  std::thread bulk([&] { takings.Take(lock, /*bulk=*/true, 'b'); });
  AwaitWaiting(lock, true, 1);
  std::vector<std::thread> others;
  for (int t = 0; t < 2; ++t) {
    others.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) takings.Take(lock, /*bulk=*/false, 's');
    });
  }
  AwaitWaiting(lock, false, 2);
  lock.Unlock();
  bulk.join();
  for (std::thread& other : others) other.join();
  const std::string order = takings.order();
  ASSERT_EQ(order.size(), static_cast<size_t>(2 * kRounds + 1));
  EXPECT_LE(order.find('b'), static_cast<size_t>(JqLock::kMaxPassedOver)) << order;
}

TEST(JqLockTest, BulkWorkIsMarkedOnTheContext) {
  const auto ctx = platform::context::Context::Background();
  EXPECT_FALSE(IsBulkWork(ctx));
  const auto bulk = AsBulkWork(ctx);
  EXPECT_TRUE(IsBulkWork(bulk));
  auto [derived, cancel] = platform::context::WithCancel(bulk);
  EXPECT_TRUE(IsBulkWork(derived));
  cancel();
}

}  // namespace
}  // namespace ozt::transformer::field

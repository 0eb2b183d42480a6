#include "platform/concurrency/worker_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"

namespace platform::concurrency {
namespace {

// Tasks record their number in the order they run.
class Log {
 public:
  void Add(int n) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    entries_.push_back(n);
  }
  std::vector<int> Entries() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return entries_;
  }

 private:
  Mutex mu_;
  std::vector<int> entries_ GUARDED_BY(mu_);
};

TEST(WorkerPoolTest, BoundsTheQueueAndFinishesQueuedWorkOnStop) {
  Log log;
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  WorkerPool pool(1, 2);
  ASSERT_TRUE(pool.TryPost([&] {
    started.set_value();
    open.wait();
    log.Add(0);
  }));
  started.get_future().wait();  // the one worker is busy: what follows waits in the queue
  EXPECT_TRUE(pool.TryPost([&] { log.Add(1); }));
  EXPECT_TRUE(pool.TryPost([&] { log.Add(2); }));
  EXPECT_FALSE(pool.TryPost([&] { log.Add(-1); }));  // full
  EXPECT_TRUE(pool.PostOverCapacity([&] { log.Add(3); }));
  gate.set_value();
  pool.Stop();
  EXPECT_EQ(log.Entries(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(pool.TryPost([&] { log.Add(-1); }));
  EXPECT_FALSE(pool.PostOverCapacity([&] { log.Add(-1); }));
  pool.Stop();  // a second stop has nothing left to do
  EXPECT_EQ(log.Entries().size(), 4u);
}

TEST(WorkerPoolTest, EveryWorkerIsSetUpBeforeItsFirstTask) {
  Mutex mu;
  std::set<std::thread::id> set_up;
  std::vector<bool> task_on_set_up_thread;
  {
    WorkerPool pool(3, 100, [&] {
      MutexLock lock(mu);
      set_up.insert(std::this_thread::get_id());
    });
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.TryPost([&] {
        MutexLock lock(mu);
        task_on_set_up_thread.push_back(set_up.count(std::this_thread::get_id()) == 1);
      }));
    }
    pool.Stop();
  }
  MutexLock lock(mu);
  EXPECT_EQ(set_up.size(), 3u);
  EXPECT_EQ(task_on_set_up_thread, std::vector<bool>(50, true));
}

// Clients take turns: one that posted many tasks first puts another's next task behind one of
// its own, and each client's tasks run in the order posted. A client's share of the queue bounds
// what TryPost takes from it (tasks of no client in particular are bound by the queue alone).
TEST(WorkerPoolTest, ClientsTakeTurnsWithinTheirShare) {
  Log log;
  std::promise<void> started;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  WorkerPool pool(1, 100, nullptr, /*per_client=*/3);
  ASSERT_TRUE(pool.TryPost([&] {
    started.set_value();
    open.wait();
  }));
  started.get_future().wait();  // the one worker is busy: what follows waits
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(pool.TryPost([&, i] { log.Add(10 + i); }, 1));
  EXPECT_FALSE(pool.TryPost([&] { log.Add(-1); }, 1));  // its share is full
  EXPECT_TRUE(pool.PostOverCapacity([&] { log.Add(13); }, 1));
  EXPECT_TRUE(pool.TryPost([&] { log.Add(20); }, 2));
  EXPECT_TRUE(pool.TryPost([&] { log.Add(21); }, 2));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.TryPost([&, i] { log.Add(30 + i); }));
  gate.set_value();
  pool.Stop();
  EXPECT_EQ(log.Entries(), (std::vector<int>{10, 20, 30, 11, 21, 31, 12, 32, 13, 33}));
}

}  // namespace
}  // namespace platform::concurrency

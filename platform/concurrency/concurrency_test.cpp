/*
 * Runs the queue, locks, pool, semaphore, task, wait group and once-map under real threads.
 * Expected results rest on joins, futures, latches and blocking calls rather than on sleeps, so
 * either side of a race may get there first. A throw inside std::async comes out of the future's
 * get, which is how a failure on another thread reaches the test body.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/concurrency/bounded_queue.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/once_map.h"
#include "platform/concurrency/semaphore.h"
#include "platform/concurrency/task.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/concurrency/wait_group.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"

namespace platform::concurrency {
namespace {

using namespace std::chrono_literals;

// A counter handed between two threads through the annotated mutex and condition variable.
class Baton {
 public:
  void Pass(int to) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    holder_ = to;
    changed_.SignalAll();
  }
  // Tests holder_ before waiting, so a Pass made earlier is not missed, and tests it again after a
  // spurious wake. The lock is gone on return, but the turn stays with the caller until it calls
  // Pass.
  void AwaitTurn(int who) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    while (holder_ != who) changed_.Wait(mu_);
  }

 private:
  Mutex mu_;
  CondVar changed_;
  // Starts at 0, so the test's main thread, which awaits 0, goes first.
  int holder_ GUARDED_BY(mu_) = 0;
};

TEST(MutexTest, CondVarHandsTurnsBetweenThreads) {
  Baton baton;
  // It needs no lock of its own: the baton's mutex in Pass and AwaitTurn orders one thread's push
  // before the other's.
  std::vector<int> order;  // written only by the thread whose turn it is
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) {
      baton.AwaitTurn(1);
      order.push_back(1);
      baton.Pass(0);
    }
  });
  for (int i = 0; i < 100; ++i) {
    baton.AwaitTurn(0);
    order.push_back(0);
    baton.Pass(1);
  }
  other.join();
  ASSERT_EQ(order.size(), 200u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], static_cast<int>(i % 2));
}

TEST(MutexTest, EarlyUnlockAndSharedLocks) {
  Mutex mu;
  {
    MutexLock lock(mu);
    lock.Unlock();
    // Trying a std::mutex that the same thread already holds is undefined, so this may only run
    // after the early Unlock.
    if (mu.TryLock()) {  // released early
      mu.Unlock();
    } else {
      ADD_FAILURE() << "still held after Unlock";
    }
    // Taken again so that the destructor has a held mutex to release.
    lock.Lock();
  }
  if (mu.TryLock()) {  // released at the end of the scope
    mu.Unlock();
  } else {
    ADD_FAILURE() << "still held after the scope";
  }

  SharedMutex shared;
  {
    ReaderLock first(shared);
    // Joined while first is still held: if readers excluded each other, this would hang rather
    // than fail.
    std::thread([&] { ReaderLock second(shared); }).join();  // readers share
  }
  WriterLock writer(shared);
}

TEST(BoundedQueueTest, KeepsOrderAndDrainsAfterClose) {
  BoundedQueue<int> q(3);
  EXPECT_TRUE(q.Push(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_TRUE(q.Push(3));
  EXPECT_FALSE(q.TryPush(4));  // full
  EXPECT_EQ(q.Size(), 3u);
  q.Close();
  EXPECT_FALSE(q.Push(5));
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.TryPop(), 2);
  EXPECT_EQ(q.Pop(context::Context::Background()), 3);
  // Returns at once because the queue is closed and drained; on an open empty queue this call
  // would wait.
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(BoundedQueueTest, FullQueueBlocksWriterUntilReaderTakes) {
  BoundedQueue<int> q(1);
  q.Push(1);
  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    q.Push(2);
    pushed = true;
  });
  // The writer cannot finish before the head is taken, whatever the timing.
  EXPECT_FALSE(pushed.load());
  EXPECT_EQ(q.Pop(), 1);
  // pushed is set after Push returns, so taking the head does not yet prove it true; the join
  // does.
  writer.join();
  EXPECT_TRUE(pushed.load());
  EXPECT_EQ(q.Pop(), 2);
}

TEST(BoundedQueueTest, CloseWakesWaitingReaders) {
  BoundedQueue<std::string> q(2);
  // The reader may call Pop before or after Close. Both give nullopt, by a wake-up or by finding
  // closed_ already set.
  auto reader = std::async(std::launch::async, [&] { return q.Pop(); });
  q.Close();
  EXPECT_EQ(reader.get(), std::nullopt);
}

TEST(BoundedQueueTest, ContextEndsWaits) {
  BoundedQueue<int> q(1);
  q.Push(1);
  {
    // Cancelled while waiting on a full queue.
    auto [ctx, cancel] = context::WithCancel(context::Context::Background());
    // The init-capture gives the lambda its own named copy of the structured binding, which
    // lambdas could not capture directly before C++20.
    auto writer = std::async(std::launch::async, [&, ctx = ctx] { return q.Push(ctx, 2); });
    // If this comes before the writer waits, WaitOnce throws on its first check; if after, the
    // OnCancel callback wakes the writer and the next check throws.
    cancel();
    try {
      writer.get();
      FAIL() << "push should have thrown";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, context::Canceled()));
    }
  }
  {
    // Deadline passes while waiting on an empty queue.
    EXPECT_EQ(q.Pop(), 1);
    // The cancelled 2 was never queued, so the queue is now empty. Had it been, Pop would return
    // it and reach FAIL.
    auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), 20ms);
    try {
      q.Pop(ctx);
      FAIL() << "pop should have thrown";
    } catch (const errors::Error& e) {
      EXPECT_TRUE(errors::Is(e, context::DeadlineExceeded()));
    }
  }
  // An ended context does not stop an operation that need not wait.
  auto [done, cancel] = context::WithCancel(context::Context::Background());
  cancel();
  // The context is looked at only in WaitOnce, which is not reached while there is room.
  EXPECT_TRUE(q.Push(done, 3));
  EXPECT_EQ(q.Pop(done), 3);
  EXPECT_EQ(q.Size(), 0u);
}

TEST(BoundedQueueTest, ManyProducersAndConsumersLoseNothing) {
  BoundedQueue<int> q(4);
  constexpr int kPerProducer = 500;
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      // The values are 1 to 2000 without repeats: p = 3, i = 499 gives 3 * 500 + 499 + 1 = 2000.
      for (int i = 0; i < kPerProducer; ++i) q.Push(p * kPerProducer + i + 1);
    });
  }
  std::atomic<long> sum{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      while (auto v = q.Pop()) sum += *v;
    });
  }
  for (auto& t : producers) t.join();
  // Must follow the producers' joins, or late pushes would be refused; without it the consumers
  // would never leave Pop.
  q.Close();
  for (auto& t : consumers) t.join();
  long n = 4 * kPerProducer;
  EXPECT_EQ(sum.load(), n * (n + 1) / 2);
}

TEST(ThreadPoolTest, RunsEveryTaskOnce) {
  ThreadPool pool(3);
  std::vector<std::atomic<int>> runs(50);
  pool.ParallelFor(runs.size(), [&](size_t i) { runs[i]++; });
  for (auto& r : runs) EXPECT_EQ(r.load(), 1);
  pool.RunAll({});
}

// Fork/join nested deeper than the pool has threads: every level waits for its children.
int Fib(ThreadPool& pool, int n) {
  if (n < 2) return n;
  int a = 0, b = 0;
  // a and b are separate variables written by separate tasks, and are read only after RunAll has
  // waited for both.
  pool.RunAll({[&] { a = Fib(pool, n - 1); }, [&] { b = Fib(pool, n - 2); }});
  return a + b;
}

TEST(ThreadPoolTest, NestedForkJoinDeeperThanPoolCompletes) {
  for (size_t threads : {0, 1, 2, 4}) {
    ThreadPool pool(threads);
    EXPECT_EQ(Fib(pool, 15), 610) << threads << " threads";
  }
}

TEST(ThreadPoolTest, BlockedWorkersDoNotStopCallers) {
  // Both workers wait on a latch that only the caller's own tasks release.
  ThreadPool pool(2);
  std::promise<void> release;
  std::shared_future<void> latch = release.get_future().share();
  std::atomic<int> ran{0};
  std::thread blocker([&] { pool.RunAll({[] {}, [&] { latch.wait(); }, [&] { latch.wait(); }}); });
  // Whether or not the workers took the blocking tasks, this call finishes on its own thread.
  pool.ParallelFor(10, [&](size_t) { ran++; });
  EXPECT_EQ(ran.load(), 10);
  // Must precede the join: blocker's RunAll cannot return while its tasks wait on the latch.
  release.set_value();
  blocker.join();
}

TEST(ThreadPoolTest, EveryWorkerIsSetUpBeforeItsFirstTask) {
  thread_local bool set_up = false;
  std::atomic<int> started{0};
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> ran_unset(200);
  {
    ThreadPool pool(3, [&] {
      set_up = true;
      started++;
    });
    pool.ParallelFor(ran_unset.size(), [&](size_t i) {
      // The caller runs tasks too but never the set-up function, so its own unset flag does not
      // count.
      if (!set_up && std::this_thread::get_id() != caller) ran_unset[i]++;
    });
  }
  // Checked after the pool is destroyed, since ParallelFor may return before a slow worker has
  // started.
  EXPECT_EQ(started.load(), 3);
  for (auto& r : ran_unset) EXPECT_EQ(r.load(), 0);
}

TEST(ThreadPoolTest, RethrowsFirstFailureAfterAllFinished) {
  ThreadPool pool(2);
  std::atomic<int> finished{0};
  try {
    pool.RunAll({[&] { finished++; },
                 [&] {
                   finished++;
                   throw errors::Error("task 1 failed");
                 },
                 [&] {
                   finished++;
                   throw errors::Error("task 2 failed");
                 },
                 [&] { finished++; }});
    FAIL() << "RunAll should have thrown";
  } catch (const errors::Error& e) {
    // The two tasks may throw in either order in time; the error expected is that of the earlier
    // one in the list.
    EXPECT_EQ(e.Text(), "task 1 failed");
  }
  EXPECT_EQ(finished.load(), 4);
}

TEST(SemaphoreTest, PermitsAndContext) {
  Semaphore sem(2);
  sem.Acquire();
  EXPECT_TRUE(sem.TryAcquire());
  EXPECT_FALSE(sem.TryAcquire());
  EXPECT_EQ(sem.Available(), 0u);

  auto waiter = std::async(std::launch::async, [&] { sem.Acquire(); });
  sem.Release();
  waiter.get();
  EXPECT_EQ(sem.Available(), 0u);

  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  auto cancelled = std::async(std::launch::async, [&, ctx = ctx] { sem.Acquire(ctx); });
  cancel();
  EXPECT_THROW(cancelled.get(), errors::Error);
  // Both permits are still out and the cancelled Acquire took none, so one Release leaves exactly
  // one available.
  sem.Release();
  EXPECT_EQ(sem.Available(), 1u);
}

// The owner's end stops a task blocked on a full queue: its context is cancelled, and the
// destructor returns only once the task has.
TEST(TaskTest, DestructionCancelsAndJoins) {
  BoundedQueue<int> q(1);
  std::atomic<bool> returned{false};
  std::optional<errors::Error> ended;
  {
    Task task(context::Context::Background(), [&](const context::Context& ctx) {
      try {
        // Has no end condition: after 0 is popped, the pushes fill the single slot and block, and
        // only the cancellation's throw leaves the loop.
        for (int i = 0;; ++i) q.Push(ctx, i);
      } catch (const errors::Error& e) {
        ended = e;
      }
      returned = true;
    });
    EXPECT_EQ(q.Pop(), 0);  // the task runs
  }
  EXPECT_TRUE(returned.load());
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(errors::Is(*ended, context::Canceled()));
}

TEST(WaitGroupTest, WaitsUntilZero) {
  WaitGroup wg;
  wg.Wait();  // idle: returns at once
  // Counted before the threads start, so Wait cannot see zero too early.
  wg.Add(3);
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) workers.emplace_back([&] { wg.Done(); });
  wg.Wait();
  EXPECT_EQ(wg.Count(), 0u);
  for (auto& t : workers) t.join();
  EXPECT_THROW(wg.Done(), errors::Error);
}

// Many callers of one key at once share one value, made once; a make that throws leaves the key
// for the next caller.
TEST(OnceMap, MakesEachKeyOnceForAllCallers) {
  OnceMap<std::string, std::string> map;
  std::atomic<int> made{0};
  std::vector<std::future<std::shared_ptr<const std::string>>> callers;
  for (int i = 0; i < 8; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return map.Get("k", [&] { return "v" + std::to_string(++made); });
    }));
  }
  std::shared_ptr<const std::string> first = callers[0].get();
  // Compares pointers, so the callers must share one object, not just equal text.
  for (size_t i = 1; i < callers.size(); ++i) EXPECT_EQ(callers[i].get(), first);
  EXPECT_EQ(*first, "v1");
  EXPECT_EQ(made, 1);
  EXPECT_THROW(map.Get("bad", []() -> std::string { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(*map.Get("bad", [] { return std::string("made again"); }), "made again");
  // Counts "k" and "bad"; the failed make left no extra entry.
  EXPECT_EQ(map.Size(), 2u);
}

}  // namespace
}  // namespace platform::concurrency

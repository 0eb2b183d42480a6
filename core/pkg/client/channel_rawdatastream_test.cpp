#include "core/pkg/client/channel_rawdatastream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/concurrency/notification.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::client::channel_rawdatastream_test {
namespace {

using plugin_api::Record;
using plugin_api::dispatcher::AssembleEvent;
using plugin_api::dispatcher::NewAssembleEvent;
using namespace std::chrono_literals;

const Context kCtx = Context::Background();

AssembleEvent EventFor(const std::string& id) {
  Record r;
  r.ID = id;
  return NewAssembleEvent({r});
}

// Opens when told; receive functions wait on it.
struct Gate {
  platform::concurrency::Notification opened;
  void Wait() { opened.Wait(); }
  void Open() { opened.Notify(); }
};

template <typename Pred>
void WaitUntil(Pred pred) {
  // Polls a condition another thread will make true; the bound only keeps a broken build from
  // hanging forever.
  for (int i = 0; i < 60000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(pred());
}

TEST(ChannelRawDataStream, OrderWithProcessLimitOneAndNoOverlap) {
  platform::concurrency::Mutex mu;
  std::vector<std::string> seen;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  {
    ChannelRawDataStream stream(100, 1, [&](const AssembleEvent& e) {
      if (running.fetch_add(1) != 0) overlapped = true;
      std::this_thread::sleep_for(1ms);
      {
        platform::concurrency::MutexLock lock(mu);
        seen.push_back(e.Records()[0].ID);
      }
      running.fetch_sub(1);
    });
    for (auto id : {"a", "b", "c", "d", "e"}) stream.Write(kCtx, EventFor(id));
    stream.Finalize();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_FALSE(overlapped);
}

TEST(ChannelRawDataStream, BackPressureWhenFull) {
  Gate gate;
  std::atomic<int> received{0};
  ChannelRawDataStream stream(2, 1, [&](const AssembleEvent&) {
    ++received;
    gate.Wait();
  });
  stream.Write(kCtx, EventFor("1"));  // given to the worker, which blocks
  WaitUntil([&] { return received.load() == 1; });
  EXPECT_EQ(stream.Pending(), 0u);
  stream.Write(kCtx, EventFor("2"));
  stream.Write(kCtx, EventFor("3"));
  EXPECT_EQ(stream.Pending(), 2u);
  EXPECT_EQ(stream.Outstanding(), 3u);
  stream.Flush(kCtx);
  EXPECT_EQ(stream.Pending(), 2u);
  auto fourth = std::async(std::launch::async, [&] { stream.Write(kCtx, EventFor("4")); });
  EXPECT_EQ(fourth.wait_for(50ms), std::future_status::timeout);
  gate.Open();
  fourth.get();
  stream.Finalize();
  EXPECT_EQ(received.load(), 4);
  EXPECT_EQ(stream.Outstanding(), 0u);
  EXPECT_THROW(stream.Write(kCtx, EventFor("5")), platform::errors::Error);
}

TEST(ChannelRawDataStream, FollowUpWritesIntoAFullQueueDoNotDeadlock) {
  std::atomic<int> received{0};
  ChannelRawDataStream* self = nullptr;
  Gate start;
  ChannelRawDataStream stream(1, 1, [&](const AssembleEvent& e) {
    start.Wait();
    ++received;
    // Every first-generation event queues two follow-ups while the queue is full.
    if (e.Records()[0].ID.size() == 1) {
      self->Write(kCtx, EventFor(e.Records()[0].ID + "x"));
      self->Write(kCtx, EventFor(e.Records()[0].ID + "y"));
    }
  });
  self = &stream;
  stream.Write(kCtx, EventFor("a"));
  WaitUntil([&] { return stream.Pending() == 0; });
  stream.Write(kCtx, EventFor("b"));  // fills the queue
  start.Open();
  WaitUntil([&] { return received.load() == 6; });
  stream.Finalize();
  EXPECT_EQ(received.load(), 6);
}

TEST(ChannelRawDataStream, FinalizeIdleReturnsAndAfterworkIsWaitedFor) {
  std::atomic<int> finished{0};
  ChannelRawDataStream idle(10, 4, [](const AssembleEvent&) {});
  idle.Finalize();
  ChannelRawDataStream busy(10, 4, [&](const AssembleEvent&) {
    std::this_thread::sleep_for(5ms);
    ++finished;
  });
  for (int i = 0; i < 8; ++i) busy.Write(kCtx, EventFor(std::to_string(i)));
  busy.Finalize();
  EXPECT_EQ(finished.load(), 8);
}

// An orderly stop while an event's follow-up is still to be written: the follow-up (and its own)
// run, a write from outside is refused.
TEST(ChannelRawDataStream, FinalizeTakesFollowUpsAndRefusesOutsideWrites) {
  platform::concurrency::Mutex mu;
  std::vector<std::string> seen;
  Gate gate;
  ChannelRawDataStream* self = nullptr;
  ChannelRawDataStream stream(10, 1, [&](const AssembleEvent& e) {
    const std::string id = e.Records()[0].ID;
    if (id == "a") gate.Wait();
    if (id.size() < 3) self->Write(kCtx, EventFor(id + "+"));
    platform::concurrency::MutexLock lock(mu);
    seen.push_back(id);
  });
  self = &stream;
  stream.Write(kCtx, EventFor("a"));
  WaitUntil([&] { return stream.Pending() == 0; });
  auto stop = std::async(std::launch::async, [&] { stream.Finalize(); });
  WaitUntil([&] {
    try {
      stream.Write(kCtx, EventFor("late"));
      return false;
    } catch (const platform::errors::Error&) {
      return true;
    }
  });
  gate.Open();
  stop.get();
  // Writes from outside that came before the stop began ran as well.
  std::erase(seen, "late");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "a+", "a++"}));
  EXPECT_EQ(stream.Outstanding(), 0u);
}

// Two streams whose workers write into each other (a hand-over one way, a follow-up back): a stop
// of both takes the follow-up that comes back once the first stream has gone idle.
TEST(ChannelRawDataStream, FinalizeTogetherTakesFollowUpsBetweenStreams) {
  platform::concurrency::Mutex mu;
  std::vector<std::string> seen;
  std::optional<std::string> refused;
  Gate gate;
  ChannelRawDataStream* main_stream = nullptr;
  ChannelRawDataStream* serial_stream = nullptr;
  ChannelRawDataStream main(10, 2, [&](const AssembleEvent& e) {
    const std::string id = e.Records()[0].ID;
    if (id == "m") serial_stream->Write(kCtx, EventFor("s"));
    platform::concurrency::MutexLock lock(mu);
    seen.push_back(id);
  });
  ChannelRawDataStream serial(10, 1, [&](const AssembleEvent& e) {
    gate.Wait();
    try {
      main_stream->Write(kCtx, EventFor("m+"));
    } catch (const platform::errors::Error& err) {
      refused = err.Text();
    }
    platform::concurrency::MutexLock lock(mu);
    seen.push_back(e.Records()[0].ID);
  });
  main_stream = &main;
  serial_stream = &serial;
  main.Write(kCtx, EventFor("m"));
  auto stop = std::async(std::launch::async, [&] {
    ChannelRawDataStream::FinalizeTogether({&main, &serial});
  });
  // The first stream is idle before its follow-up comes back.
  WaitUntil([&] { return main.Outstanding() == 0 && serial.Pending() == 0; });
  gate.Open();
  stop.get();
  EXPECT_EQ(refused, std::nullopt);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"m", "m+", "s"}));
  EXPECT_THROW(main.Write(kCtx, EventFor("late")), platform::errors::Error);
  EXPECT_THROW(serial.Write(kCtx, EventFor("late")), platform::errors::Error);
}

// Events admitted on the same stripe run one after the other in write order; the others run
// beside them.
TEST(ChannelRawDataStream, AdmissionSerialisesEventsOnOneStripeAndRunsTheOthersBesideThem) {
  auto locks = std::make_shared<platform::concurrency::StripedLocks>(64);
  platform::concurrency::Mutex mu;
  std::map<char, std::vector<std::string>> seen;
  std::map<char, int> running;
  bool overlapped = false;
  std::atomic<bool> b1_started{false};
  {
    ChannelRawDataStream stream(
        100, 3,
        [&](const AssembleEvent& e) {
          const std::string id = e.Records()[0].ID;
          {
            platform::concurrency::MutexLock lock(mu);
            if (running[id[0]]++ != 0) overlapped = true;
          }
          if (id == "b1") b1_started = true;
          // Returns only when b1 runs beside a1.
          if (id == "a1") WaitUntil([&] { return b1_started.load(); });
          std::this_thread::yield();
          platform::concurrency::MutexLock lock(mu);
          --running[id[0]];
          seen[id[0]].push_back(id);
        },
        ChannelRawDataStream::Admission{
            .locks = locks,
            .claim = [&](const AssembleEvent& e) -> std::optional<std::vector<size_t>> {
              return std::vector<size_t>{locks->StripeOf(e.Records()[0].ID.substr(0, 1))};
            }});
    for (auto id : {"a1", "b1", "a2", "b2", "a3", "c1", "b3", "a4"}) {
      stream.Write(kCtx, EventFor(id));
    }
    stream.Finalize();
  }
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(seen['a'], (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
  EXPECT_EQ(seen['b'], (std::vector<std::string>{"b1", "b2", "b3"}));
  EXPECT_EQ(seen['c'], (std::vector<std::string>{"c1"}));
}

// Admission by the stripes an event's ID names: "name:1,2" claims stripes 1 and 2, "name:*" every
// stripe.
ChannelRawDataStream::Admission AdmissionByName(
    std::shared_ptr<platform::concurrency::StripedLocks> locks, size_t pass_limit = 32) {
  return ChannelRawDataStream::Admission{
      .locks = std::move(locks),
      .claim = [](const AssembleEvent& e) -> std::optional<std::vector<size_t>> {
        const std::string id = e.Records()[0].ID;
        const std::string list = id.substr(id.find(':') + 1);
        if (list == "*") return std::nullopt;
        std::vector<size_t> stripes;
        std::stringstream in(list);
        for (std::string item; std::getline(in, item, ',');) stripes.push_back(std::stoul(item));
        return stripes;
      },
      .pass_limit = pass_limit};
}

// What the workers did, in order: "+name" when an event starts, "-name" when it ends.
class Trace {
 public:
  void Add(const std::string& step) {
    platform::concurrency::MutexLock lock(mu_);
    steps_.push_back(step);
  }
  bool Has(const std::string& step) const {
    platform::concurrency::MutexLock lock(mu_);
    return std::find(steps_.begin(), steps_.end(), step) != steps_.end();
  }
  // Whether step `first` happened, and before `second` (which may be missing).
  bool Before(const std::string& first, const std::string& second) const {
    platform::concurrency::MutexLock lock(mu_);
    auto a = std::find(steps_.begin(), steps_.end(), first);
    return a != steps_.end() && a < std::find(steps_.begin(), steps_.end(), second);
  }

 private:
  mutable platform::concurrency::Mutex mu_;
  std::vector<std::string> steps_ GUARDED_BY(mu_);
};

// Runs events named as for AdmissionByName on 3 workers. "x" returns only once `x_waits_for` has
// ended (when not empty).
void RunTraced(const std::vector<std::string>& ids, size_t pass_limit,
               const std::string& x_waits_for, Trace& trace) {
  ChannelRawDataStream stream(
      100, 3,
      [&](const AssembleEvent& e) {
        const std::string id = e.Records()[0].ID;
        const std::string name = id.substr(0, id.find(':'));
        trace.Add("+" + name);
        if (name == "x" && !x_waits_for.empty()) {
          WaitUntil([&] { return trace.Has("-" + x_waits_for); });
        }
        std::this_thread::yield();
        trace.Add("-" + name);
      },
      AdmissionByName(std::make_shared<platform::concurrency::StripedLocks>(64), pass_limit));
  for (const std::string& id : ids) stream.Write(kCtx, EventFor(id));
  stream.Finalize();
}

// A waiting event is passed by later ones that meet neither it nor a running event; events that
// meet a waiting one wait behind it, and nothing passes an event of every stripe.
TEST(ChannelRawDataStream, LaterEventsPassAWaitingOneOnlyWhereTheyMeetNothingEarlier) {
  Trace trace;
  // y meets running x; z meets waiting y only; p meets nothing and must run while x still runs
  // (x waits for p's end); q comes after the barrier.
  RunTraced({"x:1", "y:1,2", "z:2", "p:3", "all:*", "q:4"}, 32, "p", trace);
  EXPECT_TRUE(trace.Before("+p", "-x"));
  EXPECT_TRUE(trace.Before("-x", "+y"));
  EXPECT_TRUE(trace.Before("-y", "+z"));
  for (const char* earlier : {"-x", "-y", "-z", "-p"}) EXPECT_TRUE(trace.Before(earlier, "+all"));
  EXPECT_TRUE(trace.Before("-all", "+q"));

  // Passing two waiting events is beyond a limit of one: p starts only once x ended (and y no
  // longer waits).
  Trace limited;
  RunTraced({"x:1", "y:1", "z:1", "p:3"}, 1, "", limited);
  EXPECT_TRUE(limited.Before("-x", "+p"));
  EXPECT_TRUE(limited.Before("-x", "+y"));
  EXPECT_TRUE(limited.Before("-y", "+z"));
}

// Two streams on one table: the release of one's event lets the other's waiting event run.
TEST(ChannelRawDataStream, AReleaseOnAnotherStreamOfTheTableLetsAWaitingEventRun) {
  auto locks = std::make_shared<platform::concurrency::StripedLocks>(64);
  Gate gate;
  Trace trace;
  auto traced = [&](const AssembleEvent& e) {
    const std::string id = e.Records()[0].ID;
    trace.Add("+" + id);
    if (id == "a:5") gate.Wait();
    trace.Add("-" + id);
  };
  ChannelRawDataStream first(10, 2, traced, AdmissionByName(locks));
  ChannelRawDataStream second(10, 1, traced, AdmissionByName(locks));
  first.Write(kCtx, EventFor("a:5"));
  WaitUntil([&] { return trace.Has("+a:5"); });
  second.Write(kCtx, EventFor("b:5,6"));
  first.Write(kCtx, EventFor("c:6"));  // meets nothing running: the other stream's b waits
  WaitUntil([&] { return trace.Has("-c:6"); });
  gate.Open();
  second.Finalize();
  first.Finalize();
  EXPECT_TRUE(trace.Before("-a:5", "+b:5,6"));
}

TEST(ChannelRawDataStream, AFaultInAWorkerIsLoggedAndTheNextEventRuns) {
  platform::concurrency::Mutex mu;
  std::vector<nlohmann::json> logged;
  platform::log::SetOutput([&](std::string_view line) {
    platform::concurrency::MutexLock lock(mu);
    logged.push_back(nlohmann::json::parse(line));
  });
  std::atomic<int> received{0};
  {
    ChannelRawDataStream stream(10, 1, [&](const AssembleEvent& event) {
      ++received;
      if (event.Records().front().ID == "bad") throw std::out_of_range("index 7 out of range");
    });
    stream.Write(kCtx, EventFor("bad"));
    stream.Write(kCtx, EventFor("good"));
    stream.Finalize();
  }
  platform::log::SetOutput(nullptr);
  EXPECT_EQ(received.load(), 2);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0]["level"], "error");
  EXPECT_EQ(logged[0]["recordIDs"], nlohmann::json::array({"bad"}));
  EXPECT_NE(logged[0]["error"].get<std::string>().find("index 7 out of range"), std::string::npos);
}

}  // namespace
}  // namespace core::client::channel_rawdatastream_test

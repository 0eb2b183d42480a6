/*
 * Checks the status answers at three levels: the memory that estimates from two successive
 * backlogs, the form over the store's streams, and the message-queue form over a fake service.
 * Times are passed in where the interface allows it, so those estimates are exact. The store form
 * reads the real clock and a memory shared by the whole process, so its test checks states and
 * errors but no estimates.
 */
#include "core/internal/pkg/metrics/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/pkg/client/channel_rawdatastream.h"
#include "platform/errors/errors.h"

namespace core::metrics {
namespace {

using plugin_api::dispatcher::AssembleEvent;
using plugin_api::dispatcher::AssemblyState;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A multiple of 300 seconds since the epoch, which makes the expected metric window below start
// exactly here.
const TimePoint kStart = std::chrono::system_clock::from_time_t(1700000100);

struct Call {
  std::chrono::seconds at;  // after kStart
  int64_t backlog;
  AssemblyState state;
  std::optional<int64_t> estimate;
};

// Each case feeds its calls in order to one memory. In the "at least one minute" case 101 falls to
// 1 in a minute, a rate of 100, and 1 / 100 is raised to 1. After a ready answer the remembered
// backlog is 0, so a following 5 counts as growth and has no estimate.
TEST(StatusMemoryTest, EstimatesFromTheShrinkSinceThePreviousAnswer) {
  const AssemblyState ready = AssemblyState::kReady;
  const AssemblyState busy = AssemblyState::kInProgress;
  struct Case {
    std::string name;
    std::vector<Call> calls;
  } cases[] = {
      {"empty queues", {{0s, 0, ready, {}}}},
      {"first backlog is too early", {{0s, 10, busy, {}}}},
      {"10 then 6 two minutes later", {{0s, 10, busy, {}}, {120s, 6, busy, 3}}},
      {"no shrink", {{0s, 10, busy, {}}, {120s, 10, busy, {}}}},
      {"growth", {{0s, 10, busy, {}}, {120s, 12, busy, {}}}},
      {"at least one minute", {{0s, 101, busy, {}}, {60s, 1, busy, 1}}},
      {"ready forgets the backlog", {{0s, 10, busy, {}}, {60s, 0, ready, {}}, {120s, 5, busy, {}}}},
  };
  for (const Case& c : cases) {
    // A new memory per case keeps the last backlog of one case from giving the next a rate.
    StatusMemory memory;
    for (const Call& call : c.calls) {
      AssemblyStatusOutput out = memory.Answer(call.backlog, kStart + call.at);
      EXPECT_EQ(out.State, call.state) << c.name;
      EXPECT_EQ(out.EstimatedTimeRemaining, call.estimate) << c.name;
    }
  }
}

// Does not override Backlog, so Outstanding gets the base class's answer, which the test expects
// to be no count.
class NoChannel final : public client::RawDataStream {
 public:
  void Flush(const Context&) override {}
  void Write(const Context&, const AssembleEvent&) override {}
};

TEST(AssemblyStatusFromStoreTest, CountsEveryUnfinishedEvent) {
  const Context ctx = Context::Background();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> running = false;
  // The handler blocks until the test releases it, which holds the event in the unfinished state
  // for as long as the checks need.
  auto stream = std::make_shared<client::ChannelRawDataStream>(10, 1, [&](const AssembleEvent&) {
    running = true;
    released.wait();
  });
  auto store = client::NewStore();
  store->Deps().raw_data_stream = stream;

  EXPECT_EQ(AssemblyStatusFromStore(ctx, *store).State, AssemblyState::kReady);
  stream->Write(ctx, AssembleEvent{});
  while (!running) std::this_thread::sleep_for(1ms);
  // Nothing waits in the queue, but the event is not finished.
  EXPECT_EQ(stream->Pending(), 0u);
  EXPECT_EQ(AssemblyStatusFromStore(ctx, *store).State, AssemblyState::kInProgress);
  // The handler cannot return before the promise is set, so the release has to come before
  // Finalize; the ready check then relies on the event being finished.
  release.set_value();
  stream->Finalize();
  EXPECT_EQ(AssemblyStatusFromStore(ctx, *store).State, AssemblyState::kReady);

  // The raw stream is counted first and still knows its backlog, so the error names the serial
  // one.
  store->Deps().serial_raw_data_stream = std::make_shared<NoChannel>();
  try {
    AssemblyStatusFromStore(ctx, *store);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_EQ(err.Text(),
              "this feature is only available when using channels as a serial raw data stream");
  }
  store->Deps().raw_data_stream = std::make_shared<NoChannel>();
  EXPECT_THROW(AssemblyStatusFromStore(ctx, *store), platform::errors::Error);
}

// Answers from attributes and sums, which the test sets before a call, and records the requested
// time range in window for checking afterwards.
class FakeQueue final : public QueueMetrics {
 public:
  std::map<std::string, std::string> QueueAttributes(const Context&, const std::string& url,
                                                     const std::vector<std::string>&) override {
    EXPECT_EQ(url, "https://queue");
    return attributes;
  }
  std::vector<std::optional<double>> DeletedMessageSums(const Context&, const std::string& name,
                                                        TimePoint from, TimePoint to) override {
    EXPECT_EQ(name, "raw");
    window = {from, to};
    return sums;
  }
  std::map<std::string, std::string> attributes;
  std::vector<std::optional<double>> sums;
  std::pair<TimePoint, TimePoint> window;
};

TEST(AssemblyStatusTest, MessageQueueForm) {
  const Context ctx = Context::Background();
  // With the name set and the URL missing, the check shows that one variable alone is not enough.
  unsetenv("RAW_DATA_SQS_URL");
  setenv("RAW_DATA_SQS", "raw", 1);
  try {
    AssemblyStatus(ctx);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_EQ(err.Text(), "this feature is only available when using SQS as a raw data queue");
  }
  unsetenv("RAW_DATA_SQS");

  FakeQueue queue;
  const TimePoint now = kStart + 7min + 3s;  // kStart lies on a 5-minute boundary
  queue.attributes = {{"ApproximateNumberOfMessages", "0"}};
  EXPECT_EQ(AssemblyStatus(ctx, queue, "raw", "https://queue", now).State, AssemblyState::kReady);

  // The unreadable count in flight adds nothing, so the backlog stays 30; at 10 a minute that is 3
  // minutes.
  queue.attributes = {{"ApproximateNumberOfMessages", "30"},
                      {"ApproximateNumberOfMessagesNotVisible", "x"}};
  queue.sums = {50.0, std::nullopt};  // 10 a minute; a point without sum changes nothing
  AssemblyStatusOutput out = AssemblyStatus(ctx, queue, "raw", "https://queue", now);
  EXPECT_EQ(out.EstimatedTimeRemaining, 3);
  EXPECT_EQ(queue.window.first, kStart);
  EXPECT_EQ(queue.window.second, kStart + 5min);

  // The backlog is now 30 + 20, but without data points there is no rate, hence no estimate.
  queue.attributes["ApproximateNumberOfMessagesNotVisible"] = "20";
  queue.sums = {};
  out = AssemblyStatus(ctx, queue, "raw", "https://queue", now);
  EXPECT_EQ(out.State, AssemblyState::kInProgress);
  EXPECT_EQ(out.EstimatedTimeRemaining, std::nullopt);

  // Without the visible count there is no backlog to report, and the call throws instead of
  // answering ready.
  queue.attributes = {};
  EXPECT_THROW(AssemblyStatus(ctx, queue, "raw", "https://queue", now), platform::errors::Error);
}

}  // namespace
}  // namespace core::metrics

/*
 * Checks batching, resending, message decoding, receive backoff and the end of a reading task
 * without a service. FakeClient stands behind the Client interface, records the batches it is
 * given and refuses entries or throws as a test tells it to. The tests drive a Queue from
 * NewWithClient and then compare the recorded batches, so the number of batches shows whether a
 * call sent anything. For the reading task, a subclass supplies messages without end.
 */
#include "aws-wrapper/sqs/sqs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>

#include "platform/uuid/uuid.h"

namespace aws_wrapper::sqs {
namespace {

const Context kCtx = Context::Background();

// Records every batch; answers each with the failures queued for it.
class FakeClient : public Client {
 public:
  std::string GetQueueUrl(const Context&, const std::string& name) const override {
    ++url_lookups;
    return "http://queue/" + name;
  }
  std::vector<BatchFailure> SendMessageBatch(
      const Context&, const std::string&, const std::vector<BatchEntry>& entries) const override {
    // Recorded before the failure below, so a send that throws still counts as a batch.
    batches.push_back(entries);
    if (fail_next) throw platform::errors::Error("AWS.SimpleQueueService.NonExistentQueue: gone");
    std::vector<BatchFailure> failures;
    if (!failure_codes.empty()) {
      // SendLocked returns early on an empty buffer, so a first entry exists here.
      failures.push_back({entries.front().Id, failure_codes.front(), "rejected"});
      failure_codes.pop_front();
    }
    return failures;
  }
  std::vector<ReceivedMessage> ReceiveMessage(const Context&, const std::string&, int,
                                              int) const override {
    return {};
  }
  void DeleteMessage(const Context&, const std::string&, const std::string&) const override {}

  // The Client methods are const, so what they record or use up has to be mutable.
  mutable int url_lookups = 0;
  mutable bool fail_next = false;
  mutable std::deque<std::string> failure_codes;  // one per batch, for the batch's first entry
  mutable std::vector<std::vector<BatchEntry>> batches;
};

TEST(SqsTest, BatchesByCountAndBySize) {
  auto client = std::make_shared<FakeClient>();
  auto service = NewWithClient(client);
  auto queue = service->GetQueue("dlq");
  EXPECT_EQ(service->GetQueue("dlq"), queue);
  // Nine entries stay below kBufferLimit; the tenth write sends them all, which leaves nothing for
  // the Flush after it.
  for (int i = 0; i < 9; ++i) queue->Write(kCtx, "{}");
  EXPECT_TRUE(client->batches.empty());
  queue->Write(kCtx, "{}");
  ASSERT_EQ(client->batches.size(), 1u);
  EXPECT_EQ(client->batches[0].size(), 10u);
  queue->Flush(kCtx);
  EXPECT_EQ(client->batches.size(), 1u);

  // Exactly the limit is taken; the next body would pass the total, so the buffer goes first.
  std::string big(kMaxMessageSize - 2, 'x');
  // The two quotes bring the 262142 characters to 262144, which passes the check on a single body.
  // The "1" would make 262145, so the big body leaves alone and "1" waits for the Flush.
  queue->Write(kCtx, "\"" + big + "\"");
  queue->Write(kCtx, "1");
  ASSERT_EQ(client->batches.size(), 2u);
  EXPECT_EQ(client->batches[1].size(), 1u);
  EXPECT_EQ(client->batches[1][0].MessageBody.size(), kMaxMessageSize);
  queue->Flush(kCtx);
  ASSERT_EQ(client->batches.size(), 3u);
  EXPECT_EQ(client->batches[2][0].MessageBody, "1");
  // Three batches have gone out by now, yet the address was looked up once and kept.
  EXPECT_EQ(client->url_lookups, 1);
  EXPECT_TRUE(platform::uuid::IsCanonical(client->batches[2][0].Id));

  try {
    queue->Write(kCtx, std::string(kMaxMessageSize + 1, 'x'));
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_TRUE(platform::errors::IsOfType(e, InvalidParameterValueError()));
    EXPECT_EQ(e.Message(), "message body must be shorter than 262144 bytes, but was 262145 bytes");
  }
  // The same oversized body is now accepted, because its replacement "ref" is what gets buffered.
  queue->ConfigureLargeMessageFallback([](const Context&, const std::string&) { return "ref"; });
  queue->Write(kCtx, std::string(kMaxMessageSize + 1, 'x'));
  queue->Flush(kCtx);
  EXPECT_EQ(client->batches.back()[0].MessageBody, "ref");
}

TEST(SqsTest, FailedEntriesAreSentAgainOrEndTheFlush) {
  auto client = std::make_shared<FakeClient>();
  auto queue = NewWithClient(client)->GetQueue("dlq");
  // One code refuses one entry: "1", the first of the batch, is sent again alone, and the second
  // round finds no code left and succeeds.
  client->failure_codes = {"InternalError"};
  queue->Write(kCtx, "1");
  queue->Write(kCtx, "2");
  queue->Flush(kCtx);
  ASSERT_EQ(client->batches.size(), 2u);
  ASSERT_EQ(client->batches[1].size(), 1u);
  EXPECT_EQ(client->batches[1][0].MessageBody, "1");

  // The Flush that throws adds the third batch. If "3" were still buffered, the next Flush would
  // add a fourth.
  client->failure_codes = {"InvalidParameterValue"};
  queue->Write(kCtx, "3");
  EXPECT_THROW(queue->Flush(kCtx), platform::errors::Error);
  queue->Flush(kCtx);  // the buffer was dropped
  EXPECT_EQ(client->batches.size(), 3u);

  // Here the whole request fails instead of one entry. The batch count reaches 4 through the
  // failed send and stays there, so "4" was dropped as well.
  client->fail_next = true;
  queue->Write(kCtx, "4");
  EXPECT_THROW(queue->Flush(kCtx), platform::errors::Error);
  client->fail_next = false;
  queue->Flush(kCtx);
  EXPECT_EQ(client->batches.size(), 4u);
}

TEST(SqsTest, MessagesAndBackoff) {
  Message empty(ReceivedMessage{"m1", "r1", ""});
  try {
    empty.Decode();
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_TRUE(platform::errors::IsOfType(e, EmptyMessage()));
  }
  EXPECT_EQ(Message(ReceivedMessage{"m2", "r2", R"({"a":1})"}).Decode()["a"], 1);

  // Derives from the general Message but not from this package's, so the cast in Complete yields
  // null and the call fails before any address lookup or delete.
  class Foreign : public aws_wrapper::Message {
    nlohmann::json Decode() const override { return {}; }
    std::string ID() const override { return "f1"; }
  };
  auto queue = NewWithClient(std::make_shared<FakeClient>())->GetQueue("q");
  try {
    queue->Complete(kCtx, Foreign());
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_TRUE(platform::errors::IsOfType(e, InvalidTypeError()));
    EXPECT_NE(e.Message().find("for message f1 while completing"), std::string::npos);
  }

  EXPECT_EQ(ReceiveBackoff(1).count(), 10);
  EXPECT_EQ(ReceiveBackoff(2).count(), 30);
  EXPECT_EQ(ReceiveBackoff(3).count(), 60);
  // 31 * 32 / 2 * 10 = 4960 is the last value below the cap; the next, 5280, is cut to 5000.
  EXPECT_EQ(ReceiveBackoff(31).count(), 4960);
  EXPECT_EQ(ReceiveBackoff(32).count(), 5000);
}

// The reading task belongs to the message queue Read returns: letting go of the queue while the
// task waits for room (the service has more messages than anyone takes) stops the task and waits
// for it, and no receive runs after that.
TEST(SqsTest, LettingGoOfTheMessagesStopsTheReadingTask) {
  class Endless : public FakeClient {
   public:
    std::vector<ReceivedMessage> ReceiveMessage(const Context&, const std::string&, int,
                                                int) const override {
      ++running;
      // Two messages per receive are more than the queue of one can hold, so the task soon blocks
      // in Push. After m1 is popped, m2 takes its place and the next receive's m1 has to wait.
      std::vector<ReceivedMessage> out{{"m1", "r1", "{}"}, {"m2", "r2", "{}"}};
      --running;
      return out;
    }
    mutable std::atomic<int> running{0};
  };
  auto client = std::make_shared<Endless>();
  auto queue = NewWithClient(client)->GetQueue("q");
  // kCtx is never cancelled, so only letting go of the messages can end this task.
  std::shared_ptr<MessageQueue> messages = queue->Read(kCtx);
  std::optional<std::shared_ptr<aws_wrapper::Message>> first = messages->Pop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->ID(), "m1");
  // This is the last reference, so it cancels and joins the task before returning. Without the
  // join, a receive could still be running at the check below.
  messages.reset();
  EXPECT_EQ(client->running.load(), 0);
}

}  // namespace
}  // namespace aws_wrapper::sqs

#include "server/stream/entity_stream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace server::stream {
namespace {

using platform::errors::ErrorOf;
using namespace std::chrono_literals;
using platform::context::Context;

struct OtherValue : core::client::stream::StreamValue {
  std::string MarshalJSON() const override { return "{}"; }
};

EventRef Event(std::string type) {
  auto e = std::make_shared<core::api::EntityEvent>();
  e->Type = std::move(type);
  return e;
}

TEST(EntityStream, RefusesEndedWritersAndOtherValues) {
  EntityStreamSubscription stream;
  EXPECT_EQ(ErrorOf([&] { stream.Write(Context::Background(), Event("CREATE")); }), "<no error>");
  EXPECT_EQ(ErrorOf([&] { stream.Write(Context::Background(), std::make_shared<OtherValue>()); }),
            "expected *api.EntityEvent, but received *server::stream::(anonymous "
            "namespace)::OtherValue");
  EXPECT_EQ(ErrorOf([&] { stream.Write(Context::Background(), nullptr); }),
            "expected *api.EntityEvent, but received <nil>");
  auto [ended, cancel] = platform::context::WithCancel(Context::Background());
  cancel();
  EXPECT_EQ(ErrorOf([&, &e = ended] { stream.Write(e, std::make_shared<OtherValue>()); }),
            "context canceled");
  EXPECT_EQ(ErrorOf([&, &e = ended] { stream.Flush(e); }), "<no error>");
}

TEST(EntityStream, GoneSubscriberIsDroppedAndOthersStillReceive) {
  EntityStreamSubscription stream;
  auto a = stream.Subscribe(Context::Background());
  auto [b_ctx, b_cancel] = platform::context::WithCancel(Context::Background());
  auto b = stream.Subscribe(b_ctx);
  auto c = stream.Subscribe(Context::Background());
  for (size_t i = 0; i < kQueueCapacity; ++i) {
    stream.Write(Context::Background(), Event("CREATE"));
    a->Receive(Context::Background());
    c->Receive(Context::Background());
  }
  b_cancel();  // b's client has gone with a full queue
  stream.Write(Context::Background(), Event("UPDATE"));
  EXPECT_EQ(stream.Size(), 2u);
  EXPECT_EQ(a->Receive(Context::Background())->event->Type, "UPDATE");
  EXPECT_EQ(c->Receive(Context::Background())->event->Type, "UPDATE");
  // b's queue was closed: what it held drains, then the subscription ends quietly.
  for (size_t i = 0; i < kQueueCapacity; ++i) EXPECT_TRUE(b->Receive(Context::Background()));
  EXPECT_FALSE(b->Receive(Context::Background()).has_value());
}

TEST(EntityStream, EndedSubscriptionLeavesAtOnceAndSubscribersShareAnEventsResponses) {
  EntityStreamSubscription stream;
  auto a = stream.Subscribe(Context::Background());
  auto b = stream.Subscribe(Context::Background());
  auto ended = stream.Subscribe(Context::Background());
  stream.Unsubscribe(ended);
  EXPECT_EQ(stream.Size(), 2u);  // with no fan-out since
  EXPECT_FALSE(ended->Receive(Context::Background()).has_value());
  stream.Write(Context::Background(), Event("CREATE"));
  stream.Write(Context::Background(), Event("UPDATE"));
  std::optional<Delivery> a1 = a->Receive(Context::Background());
  std::optional<Delivery> b1 = b->Receive(Context::Background());
  std::optional<Delivery> a2 = a->Receive(Context::Background());
  ASSERT_TRUE(a1 && b1 && a2);
  EXPECT_EQ(a1->event, b1->event);
  ASSERT_NE(a1->responses, nullptr);
  EXPECT_EQ(a1->responses, b1->responses);
  EXPECT_NE(a1->responses, a2->responses);
  // What one subscriber makes for a selection the other takes as it is.
  int made = 0;
  auto make = [&] { return "response " + std::to_string(++made); };
  EXPECT_EQ(*a1->responses->Get("selection", make), "response 1");
  EXPECT_EQ(*b1->responses->Get("selection", make), "response 1");
  EXPECT_EQ(*b1->responses->Get("other selection", make), "response 2");
  EXPECT_EQ(*a2->responses->Get("selection", make), "response 3");
}

TEST(EntityStream, SlowSubscriberIsClosedWithoutStallingTheWriterOrSubscribe) {
  // Fills slow's queue while fast takes every event.
  auto fill = [](EntityStreamSubscription& stream, Subscriber& fast) {
    for (size_t i = 0; i < kQueueCapacity; ++i) {
      stream.Write(Context::Background(), Event("CREATE"));
      fast.Receive(Context::Background());
    }
  };
  {
    // A subscription made while the fan-out waits on the slow queue is registered at once and
    // does not receive the event being fanned out. The limit is long enough for the fan-out to
    // wait until the test makes room.
    EntityStreamSubscription stream(1h);
    auto fast = stream.Subscribe(Context::Background());  // served first
    auto slow = stream.Subscribe(Context::Background());
    fill(stream, *fast);
    auto write = std::async(std::launch::async,
                            [&] { stream.Write(Context::Background(), Event("MERGE")); });
    // fast has the event: the fan-out has taken its list of subscribers and waits on slow.
    EXPECT_EQ(fast->Receive(Context::Background())->event->Type, "MERGE");
    auto late =
        std::async(std::launch::async, [&] { return stream.Subscribe(Context::Background()); });
    ASSERT_EQ(late.wait_for(60s), std::future_status::ready);
    auto late_sub = late.get();
    EXPECT_NE(write.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(slow->Receive(Context::Background())->event->Type, "CREATE");  // makes room
    ASSERT_EQ(write.wait_for(60s), std::future_status::ready);
    write.get();
    auto [short_ctx, cancel] = platform::context::WithTimeout(Context::Background(), 20ms);
    EXPECT_FALSE(late_sub->Receive(short_ctx).has_value());
    EXPECT_EQ(stream.Size(), 3u);
  }
  {
    // A queue that stays full past the limit is closed with an error, and the writer goes on.
    EntityStreamSubscription stream(300ms);
    auto slow = stream.Subscribe(Context::Background());
    auto fast = stream.Subscribe(Context::Background());
    fill(stream, *fast);
    auto write = std::async(std::launch::async,
                            [&] { stream.Write(Context::Background(), Event("MERGE")); });
    ASSERT_EQ(write.wait_for(60s), std::future_status::ready);
    write.get();
    EXPECT_EQ(fast->Receive(Context::Background())->event->Type, "MERGE");
    EXPECT_EQ(ErrorOf([&] { slow->Receive(Context::Background()); }), kTooSlowMessage);
    EXPECT_EQ(stream.Size(), 1u);
  }
}

TEST(EntityStream, WriterDeadlineEndsTheWaitWithItsError) {
  EntityStreamSubscription stream(10s);
  auto full = stream.Subscribe(Context::Background());
  for (size_t i = 0; i < kQueueCapacity; ++i) stream.Write(Context::Background(), Event("CREATE"));
  auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), 100ms);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorOf([&, &c = ctx] { stream.Write(c, Event("UPDATE")); }),
            "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(stream.Size(), 1u);  // still subscribed; the event was not delivered
}

}  // namespace
}  // namespace server::stream

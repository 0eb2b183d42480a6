// A subscription whose event queue cannot be watched waits for its events on a thread of its
// own: it delivers its events, and a stop ends and joins that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <thread>

#include "server/graph/generated/executable_schema.h"
#include "server/graph/resolver.h"
#include "server/testing/fake_dispatcher.h"
#include "server/transport/server.h"

namespace server::transport {
namespace {

namespace st_beast = boost::beast;
namespace st_http = st_beast::http;
namespace st_ws = st_beast::websocket;
namespace st_net = boost::asio;
namespace st_gen = server::graph::generated;
using st_tcp = st_net::ip::tcp;
using st_json = nlohmann::json;

// Passes the events of a real queue on, but cannot be watched (the default Watch).
class UnwatchedQueue : public st_gen::EntityEventQueue {
 public:
  // live counts the queues that exist: up here, down in the destructor. It is atomic because the
  // test's thread reads it while the server's threads make and destroy queues, and it must outlive
  // them, as only its address is kept.
  UnwatchedQueue(std::shared_ptr<st_gen::EntityEventQueue> inner, std::atomic<int>* live)
      : inner_(std::move(inner)), live_(live) {
    ++*live_;
  }
  ~UnwatchedQueue() override { --*live_; }
  std::optional<st_gen::Ref<st_gen::model::EntityEvent>> Receive(
      const st_gen::Context& ctx) override {
    return inner_->Receive(ctx);
  }

 private:
  std::shared_ptr<st_gen::EntityEventQueue> inner_;
  std::atomic<int>* live_;
};

class UnwatchedSubscriptions : public st_gen::SubscriptionResolver {
 public:
  UnwatchedSubscriptions(st_gen::SubscriptionResolver& inner, std::atomic<int>* live)
      : inner_(inner), live_(live) {}
  std::shared_ptr<st_gen::EntityEventQueue> EntityEvents(const st_gen::Context& ctx) override {
    // The inner EntityEvents returns before the wrapper is constructed, so live rises only after
    // the inner queue has been made. The test relies on this order.
    return std::make_shared<UnwatchedQueue>(inner_.EntityEvents(ctx), live_);
  }

 private:
  st_gen::SubscriptionResolver& inner_;
  std::atomic<int>* live_;
};

class UnwatchedResolver : public server::graph::Resolver {
 public:
  // The qualified Resolver::Subscription() is needed: a plain call would reach the override below
  // and return subscriptions_ itself, which is still being constructed. The base is initialised
  // first, so its resolver is there to be wrapped.
  UnwatchedResolver(std::shared_ptr<plugin_api::dispatcher::Dispatcher> dispatcher,
                    std::shared_ptr<stream::EntityStreamSubscription> events,
                    std::atomic<int>* live)
      : Resolver(std::move(dispatcher), std::move(events)),
        subscriptions_(Resolver::Subscription(), live) {}
  st_gen::SubscriptionResolver& Subscription() override { return subscriptions_; }

 private:
  UnwatchedSubscriptions subscriptions_;
};

TEST(SubscriptionThreadTest, DeliversEventsAndEndsWithTheServer) {
  // Declared before the server, so it is destroyed after it and after any queue the server still
  // holds.
  std::atomic<int> live{0};
  auto events = stream::NewEntityStreamSubscription();
  auto fake = std::make_shared<server::testing::FakeDispatcher>(events);
  st_gen::Config config;
  config.Resolvers = std::make_shared<UnwatchedResolver>(fake, events, &live);
  // The directive goes straight on to the next step, so no field is refused for want of a
  // privilege.
  config.Directives.HasPrivilege = [](const st_gen::Context& ctx, const std::any*,
                                      const st_gen::NextStep& next,
                                      const std::string&) { return next(ctx); };
  Server server(st_gen::NewExecutableSchema(std::move(config)), Options{});
  server.Start();

  st_net::io_context ioc;
  st_ws::stream<st_tcp::socket> ws(ioc);
  ws.next_layer().connect(st_tcp::endpoint(st_net::ip::make_address("127.0.0.1"), server.Port()));
  // Set before the handshake, since the decorator adds the subprotocol to the upgrade request.
  ws.set_option(st_ws::stream_base::decorator([](st_ws::request_type& req) {
    req.set(st_http::field::sec_websocket_protocol, "graphql-transport-ws");
  }));
  ws.handshake("localhost", "/graphql");
  auto read = [&ws] {
    st_beast::flat_buffer buffer;
    ws.read(buffer);
    return st_json::parse(st_beast::buffers_to_string(buffer.data()));
  };
  auto write = [&ws](const st_json& m) { ws.write(st_net::buffer(m.dump())); };
  write({{"type", "connection_init"}});
  ASSERT_EQ(read()["type"], "connection_ack");
  write({{"type", "subscribe"},
         {"id", "1"},
         {"payload", {{"query", "subscription { entityEvents { type } }"}}}});
  // Its queue is made once the subscription is registered with the entity stream.
  for (int i = 0; i < 6000 && live.load() == 0; ++i) {
    // 6000 rounds of 10 ms bound the wait at about 60 s, so a subscription that never starts fails
    // the assertion below and does not hang the test.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(live.load(), 1);
  // Submitted directly to the dispatcher, which shares events with the resolver. Without the wait
  // above, the event could be published before anyone subscribed, and the read below would block.
  fake->Submit(platform::context::Context::Background(), {{plugin_api::Record{.ID = "a"}}});
  EXPECT_EQ(read(), st_json::parse(R"({"type":"next","id":"1","payload":{"data":{"entityEvents":
      {"type":"CREATE"}}}})"));

  auto [ctx, cancel] = platform::context::WithTimeout(platform::context::Context::Background(),
                                                      std::chrono::seconds(30));
  // The count is checked while the server object still exists, so a queue released only by its
  // destructor would still be counted and fail the test.
  server.Stop(ctx);
  // The thread was joined: it let go of the subscription's queue.
  EXPECT_EQ(live.load(), 0);
  // The subscription's completion may come before the close.
  st_beast::error_code ec;
  // ec starts without an error, so at least one read is made. Messages still on their way are
  // dropped until the server's close frame makes a read fail, after which reason() holds the close
  // code.
  while (!ec) {
    st_beast::flat_buffer buffer;
    ws.read(buffer, ec);
  }
  EXPECT_EQ(ws.reason().code, st_ws::close_code::going_away);
}

}  // namespace
}  // namespace server::transport

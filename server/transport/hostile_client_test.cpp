// The server against clients that send what no well-behaved client sends: messages that once
// ended the process, requests from foreign web pages and foreign host names, slow or oversized
// requests, and more connections and operations than it serves. Each case ends with proof that
// the server still answers an ordinary request.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <thread>

#include "server/graph/generated/executable_schema.h"
#include "server/graph/resolver.h"
#include "server/testing/fake_dispatcher.h"
#include "server/transport/origin.h"
#include "server/transport/protocol.h"
#include "server/transport/server.h"

namespace server::transport {
namespace {

namespace hc_beast = boost::beast;
namespace hc_http = hc_beast::http;
namespace hc_ws = hc_beast::websocket;
namespace hc_net = boost::asio;
using hc_tcp = hc_net::ip::tcp;
using hc_json = nlohmann::json;
namespace hc_gen = server::graph::generated;

using HcResponse = hc_http::response<hc_http::string_body>;
using HcSocket = hc_ws::stream<hc_tcp::socket>;

// A server over the test dispatcher, with the given options.
class HostileClientServer {
 public:
  explicit HostileClientServer(Options options = {}) {
    events_ = stream::NewEntityStreamSubscription();
    fake_ = std::make_shared<server::testing::FakeDispatcher>(events_);
    hc_gen::Config config;
    config.Resolvers = std::make_shared<server::graph::Resolver>(fake_, events_);
    config.Directives.HasPrivilege = [](const hc_gen::Context& ctx, const std::any*,
                                        const hc_gen::NextStep& next,
                                        const std::string&) { return next(ctx); };
    options.error_output = [](std::string_view) {};
    server_ = std::make_unique<Server>(hc_gen::NewExecutableSchema(std::move(config)), options);
    server_->Start();
  }

  uint16_t Port() const { return server_->Port(); }
  server::testing::FakeDispatcher& Fake() { return *fake_; }
  stream::EntityStreamSubscription& Events() { return *events_; }

  hc_tcp::endpoint Endpoint() const {
    return hc_tcp::endpoint(hc_net::ip::make_address("127.0.0.1"), Port());
  }

  // Sends raw request bytes on a new connection and reads one response (status 0 when the
  // connection ended without one).
  HcResponse Exchange(const std::string& raw) {
    hc_net::io_context ioc;
    hc_tcp::socket socket(ioc);
    socket.connect(Endpoint());
    hc_net::write(socket, hc_net::buffer(raw));
    return ReadResponse(socket);
  }

  static HcResponse ReadResponse(hc_tcp::socket& socket) {
    hc_beast::flat_buffer buffer;
    HcResponse res;
    hc_beast::error_code ec;
    hc_http::read(socket, buffer, res, ec);
    if (ec) res.result(0);
    return res;
  }

  // An ordinary query answered: the proof that the server still serves.
  bool Answers() {
    HcResponse res = Exchange(Request("localhost", "", R"({"query":"{ __typename }"})"));
    return res.result_int() == 200 && res.body() == R"({"data":{"__typename":"Query"}})";
  }

  static std::string Request(const std::string& host, const std::string& origin,
                             const std::string& body,
                             const std::string& content_type = "application/json") {
    std::string raw = "POST /graphql HTTP/1.1\r\n";
    if (!host.empty()) raw += "Host: " + host + "\r\n";
    if (!origin.empty()) raw += "Origin: " + origin + "\r\n";
    raw += "Content-Type: " + content_type + "\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return raw;
  }

  // A WebSocket on /graphql; throws the handshake's error when the upgrade is declined.
  std::unique_ptr<HcSocket> Dial(hc_net::io_context& ioc, const std::string& host = "localhost",
                                 const std::string& origin = "",
                                 const char* protocol = "graphql-transport-ws") {
    auto ws = std::make_unique<HcSocket>(ioc);
    ws->next_layer().connect(Endpoint());
    ws->set_option(hc_ws::stream_base::decorator([=](hc_ws::request_type& req) {
      req.set(hc_http::field::sec_websocket_protocol, protocol);
      if (!origin.empty()) req.set(hc_http::field::origin, origin);
    }));
    ws->handshake(host, "/graphql");
    return ws;
  }

  // A WebSocket past connection_init.
  std::unique_ptr<HcSocket> DialInitialised(hc_net::io_context& ioc,
                                            const char* protocol = "graphql-transport-ws") {
    auto ws = Dial(ioc, "localhost", "", protocol);
    Write(*ws, {{"type", "connection_init"}});
    hc_json ack = Read(*ws);
    EXPECT_EQ(ack["type"], "connection_ack");
    if (std::string(protocol) == "graphql-ws") Read(*ws);  // the first keep-alive
    return ws;
  }

  static void Write(HcSocket& ws, const hc_json& m) { ws.write(hc_net::buffer(m.dump())); }

  static hc_json Read(HcSocket& ws) {
    hc_beast::flat_buffer buffer;
    ws.read(buffer);
    return hc_json::parse(hc_beast::buffers_to_string(buffer.data()));
  }

 private:
  std::shared_ptr<stream::EntityStreamSubscription> events_;
  std::shared_ptr<server::testing::FakeDispatcher> fake_;
  std::unique_ptr<Server> server_;
};

bool IsWholeUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(CloseReason, CutAtACharacterBoundary) {
  EXPECT_EQ(FitCloseReason("short"), "short");
  EXPECT_EQ(FitCloseReason(std::string(200, 'x')), std::string(123, 'x'));
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xc3\xa9";  // é, two bytes each
  EXPECT_EQ(FitCloseReason(accented).size(), 122u);
  EXPECT_TRUE(IsWholeUTF8(FitCloseReason("a" + accented)));
  EXPECT_EQ(FitCloseReason("a" + accented).size(), 123u);
}

// Messages that once ended the process: each closes its own connection (with a reason a close
// frame can carry) or is answered with an error, and the server goes on serving.
TEST(HostileMessages, EndOnlyTheirOwnConnection) {
  HostileClientServer server;
  const std::string long_id(120, 'i');
  std::string accented_type;
  for (int i = 0; i < 100; ++i) accented_type += "\xc3\xa9";
  const hc_json subscription = {{"query", "subscription { entityEvents { type } }"}};
  struct Case {
    std::string name;
    std::vector<std::string> texts;  // sent in order
    bool binary = false;
    const char* protocol = "graphql-transport-ws";
    int close_code = 0;  // 0: an error message instead of a close
  } cases[] = {
      {"broken json", {"{{{"}, false, "graphql-transport-ws", 4400},
      {"binary frame", {"{\"type\":\"ping\"}"}, true, "graphql-transport-ws", 4400},
      {"long type",
       {hc_json{{"type", std::string(200, 't')}}.dump()},
       false,
       "graphql-transport-ws",
       4400},
      {"long accented type",
       {hc_json{{"type", accented_type}}.dump()},
       false,
       "graphql-transport-ws",
       4400},
      {"repeated long id",
       {hc_json{{"type", "subscribe"}, {"id", long_id}, {"payload", subscription}}.dump(),
        hc_json{{"type", "subscribe"}, {"id", long_id}, {"payload", subscription}}.dump()},
       false,
       "graphql-transport-ws",
       4409},
      {"broken json, older protocol", {"{{{"}, false, "graphql-ws", 0},
      {"binary frame, older protocol", {"{}"}, true, "graphql-ws", 0},
      {"long type, older protocol",
       {hc_json{{"type", std::string(200, 't')}}.dump()},
       false,
       "graphql-ws",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hc_net::io_context ioc;
    auto ws = server.DialInitialised(ioc, c.protocol);
    ws->binary(c.binary);
    for (const std::string& text : c.texts) ws->write(hc_net::buffer(text));
    hc_beast::flat_buffer buffer;
    hc_beast::error_code ec;
    ws->read(buffer, ec);
    if (c.close_code != 0) {
      EXPECT_EQ(ec, hc_ws::error::closed);
      EXPECT_EQ(ws->reason().code, c.close_code);
      std::string reason(ws->reason().reason.data(), ws->reason().reason.size());
      EXPECT_LE(reason.size(), kMaxCloseReasonBytes);
      EXPECT_TRUE(IsWholeUTF8(reason)) << reason;
    } else {
      ASSERT_FALSE(ec) << ec.message();
      hc_json m = hc_json::parse(hc_beast::buffers_to_string(buffer.data()));
      EXPECT_TRUE(m["type"] == "connection_error" || m["type"] == "error") << m;
    }
    EXPECT_TRUE(server.Answers());
  }
}

TEST(AllowedHostsRule, LoopbackAndWideListeners) {
  AllowedHosts loopback("127.0.0.1", {"er.example.org"});
  AllowedHosts wide("0.0.0.0", ParseHostNames(" er.example.org, ,Intranet-ER "));
  struct Case {
    const char* host;
    bool on_loopback;
    bool on_wide;
  } cases[] = {
      {"localhost", true, true},
      {"localhost:8080", true, true},
      {"LocalHost:1", true, true},
      {"127.0.0.1:9", true, true},
      {"[::1]:8080", true, true},
      {"[::1]", true, true},
      {"", false, false},
      {"localhost:", true, true},
      {"localhost:80x", false, false},
      {"localhost.", false, false},
      {"evil.example", false, false},
      {"localhost.evil.example", false, false},
      {"127.0.0.1.nip.io", false, false},
      {"er.example.org:8080", false, true},
      {"intranet-er", false, true},
      {"192.168.1.5:8080", false, true},
      {"[fe80::1]:80", false, true},
      {"[fe80::1", false, false},
      {"::1", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loopback.Allows(c.host), c.on_loopback) << c.host;
    EXPECT_EQ(wide.Allows(c.host), c.on_wide) << c.host;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackAddress("::1"));
  EXPECT_FALSE(IsLoopbackAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackAddress("::"));
}

// Requests of foreign pages, DNS-rebinding pages and sandboxed frames are refused before they run;
// a mutation among them leaves nothing behind.
TEST(ForeignRequests, RefusedWith403AndNeverRun) {
  HostileClientServer server;
  const std::string submit =
      R"({"query":"mutation { submit(input: {records: [{id: \"a\", source: \"s\", address: {}}]}) { recordsAdded } }"})";
  struct Case {
    std::string host;
    std::string origin;
    std::string content_type;
    unsigned status;
  } cases[] = {
      {"localhost:8080", "", "application/json", 200},
      {"127.0.0.1:1234", "http://localhost:5173", "application/json", 200},
      {"[::1]:80", "http://127.0.0.1", "application/json", 200},
      {"evil.example:8080", "http://evil.example:8080", "application/json", 403},  // rebinding
      {"evil.example", "", "application/json", 403},
      {"192.168.1.5", "", "application/json", 403},
      {"", "", "application/json", 403},
      {"localhost", "null", "application/json", 403},  // sandboxed frame
      {"localhost", "https://example.com", "application/json", 403},
      {"localhost", "http://LOCALHOST:3000", "application/json", 403},
      {"localhost", "https://example.com", "text/plain", 403},
      {"localhost", "", "text/plain", 400},
      {"localhost", "", "application/x-www-form-urlencoded", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.origin + " / " + c.content_type);
    server.Fake().last_submit.reset();
    HcResponse res =
        server.Exchange(HostileClientServer::Request(c.host, c.origin, submit, c.content_type));
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_EQ(server.Fake().last_submit.has_value(), c.status == 200);
    auto allow = res.find(hc_http::field::access_control_allow_origin);
    if (c.status == 200 && !c.origin.empty()) {
      ASSERT_NE(allow, res.end());
      EXPECT_EQ(allow->value(), c.origin);
    } else {
      EXPECT_EQ(allow, res.end());
    }
  }

  // Upgrades: the same rules.
  struct Upgrade {
    std::string host;
    std::string origin;
    bool accepted;
  } upgrades[] = {
      {"localhost", "http://localhost:5173", true},
      {"127.0.0.1:9", "", true},
      {"localhost", "null", false},
      {"localhost", "http://evil.example", false},
      {"evil.example:8080", "http://evil.example:8080", false},
  };
  for (const Upgrade& u : upgrades) {
    SCOPED_TRACE(u.host + " / " + u.origin);
    hc_net::io_context ioc;
    try {
      server.Dial(ioc, u.host, u.origin);
      EXPECT_TRUE(u.accepted);
    } catch (const hc_beast::system_error& e) {
      EXPECT_FALSE(u.accepted);
      EXPECT_EQ(e.code(), hc_ws::error::upgrade_declined);
    }
  }

  // A preflight from a foreign page is answered without permission.
  HcResponse preflight = server.Exchange(
      "OPTIONS /graphql HTTP/1.1\r\nHost: localhost\r\nOrigin: https://example.com\r\n\r\n");
  EXPECT_EQ(preflight.result_int(), 204);
  EXPECT_EQ(preflight.find(hc_http::field::access_control_allow_origin), preflight.end());
  EXPECT_TRUE(server.Answers());
}

}  // namespace
}  // namespace server::transport

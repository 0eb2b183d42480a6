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
#include <filesystem>
#include <set>
#include <thread>

#include "platform/concurrency/mutex.h"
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
  size_t BufferedBytes() const { return server_->BufferedBytes(); }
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

  // Starts an entity-event subscription under each id, one message each.
  static void Subscribe(HcSocket& ws, std::initializer_list<const char*> ids) {
    const hc_json subscription = {{"query", "subscription { entityEvents { type } }"}};
    for (const char* id : ids) {
      Write(ws, {{"type", "subscribe"}, {"id", id}, {"payload", subscription}});
    }
  }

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
      {"", "", "application/json", 400},               // no Host at all: no HTTP/1.1 request
      {"localhost", "null", "application/json", 403},  // sandboxed frame
      {"localhost", "https://example.com", "application/json", 403},
      {"localhost", "http://LOCALHOST:3000", "application/json", 403},
      {"localhost", "https://example.com", "text/plain", 403},
      {"localhost", "", "text/plain", 400},
      {"localhost", "", "application/x-www-form-urlencoded", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " / " + c.origin + " / " + c.content_type);
    server::testing::FakeDispatcher& fake = server.Fake();
    {
      platform::concurrency::MutexLock lock(fake.mu);
      fake.last_submit.reset();
    }
    HcResponse res =
        server.Exchange(HostileClientServer::Request(c.host, c.origin, submit, c.content_type));
    EXPECT_EQ(res.result_int(), c.status);
    {
      platform::concurrency::MutexLock lock(fake.mu);
      EXPECT_EQ(fake.last_submit.has_value(), c.status == 200);
    }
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

// Waits (with a generous deadline) until ready() holds.
template <typename Ready>
bool HcEventually(Ready ready) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Opens a connection and sends raw bytes on it, leaving it open.
std::unique_ptr<hc_tcp::socket> HcOpen(hc_net::io_context& ioc, const hc_tcp::endpoint& at,
                                       const std::string& raw) {
  auto socket = std::make_unique<hc_tcp::socket>(ioc);
  socket->connect(at);
  if (!raw.empty()) hc_net::write(*socket, hc_net::buffer(raw));
  return socket;
}

// True when the peer closed the connection without sending anything more.
bool HcClosedQuietly(hc_tcp::socket& socket) {
  char byte;
  hc_beast::error_code ec;
  socket.read_some(hc_net::buffer(&byte, 1), ec);
  return ec == hc_net::error::eof || ec == hc_net::error::connection_reset;
}

// Slow headers and bodies get 408, on the first request of a connection and on later ones of a
// kept-alive connection (whose idle time-out is much longer); a silent kept-alive connection is
// closed without an answer.
TEST(SlowRequests, Answered408) {
  Options options;
  options.limits.header_timeout = std::chrono::seconds(1);
  options.limits.body_timeout = std::chrono::seconds(1);
  options.limits.idle_timeout = std::chrono::seconds(600);
  HostileClientServer server(options);
  const std::string partial_headers = "POST /graphql HTTP/1.1\r\nHost: localhost\r\n";
  const std::string ok_request =
      HostileClientServer::Request("localhost", "", R"({"query":"{ __typename }"})");
  hc_net::io_context ioc;

  auto first = HcOpen(ioc, server.Endpoint(), partial_headers);
  HcResponse res = HostileClientServer::ReadResponse(*first);
  EXPECT_EQ(res.result_int(), 408);
  EXPECT_EQ(res.body(), "request headers not received within 1 s\n");

  auto silent = HcOpen(ioc, server.Endpoint(), "");
  EXPECT_EQ(HostileClientServer::ReadResponse(*silent).result_int(), 408);

  auto kept = HcOpen(ioc, server.Endpoint(), ok_request);
  EXPECT_EQ(HostileClientServer::ReadResponse(*kept).result_int(), 200);
  hc_net::write(*kept, hc_net::buffer(partial_headers));
  res = HostileClientServer::ReadResponse(*kept);
  EXPECT_EQ(res.result_int(), 408);

  auto body = HcOpen(ioc, server.Endpoint(),
                     "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                     "application/json\r\nContent-Length: 100\r\n\r\n{\"query\":");
  res = HostileClientServer::ReadResponse(*body);
  EXPECT_EQ(res.result_int(), 408);
  EXPECT_EQ(res.body(), "request body not received within 1 s\n");
  EXPECT_TRUE(server.Answers());
}

// A body that arrives slower than the minimum rate is closed with 408 long before the time of a
// whole body: counted from its headers plus the grace, the rate's deadline passes first.
TEST(SlowRequests, BodiesSlowerThanTheMinimumRateAnswered408) {
  Options options;
  options.limits.body_timeout = std::chrono::seconds(600);
  options.limits.body_rate_grace = std::chrono::seconds(1);
  options.limits.min_body_rate = 1 << 20;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto body = HcOpen(ioc, server.Endpoint(),
                     "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                     "application/json\r\nContent-Length: 100\r\n\r\n{\"query\":");
  HcResponse res = HostileClientServer::ReadResponse(*body);
  EXPECT_EQ(res.result_int(), 408);
  EXPECT_EQ(res.body(), "request body arriving slower than 1048576 bytes/s\n");
  EXPECT_TRUE(server.Answers());
}

// Every byte of a header section counts against its bound, empty fields included, and so does
// every field against the bound on their number: past either, 431. What is within both is served.
TEST(HeaderBounds, EveryByteAndEveryFieldCounted) {
  const auto request = [](size_t extra_fields, const std::string& field) {
    std::string raw =
        "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 26\r\n";
    for (size_t i = 0; i < extra_fields; ++i) raw += field + "\r\n";
    return raw + "\r\n" + R"({"query":"{ __typename }"})";
  };
  struct Case {
    const char* name;
    size_t max_fields;
    std::string raw;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"100 fields", 100, request(97, "X:"), 200, "__typename"},
      {"101 fields", 100, request(98, "X:"), 431, "more than 100 request header fields"},
      {"101 fields with values", 100, request(98, "X-Field: a"), 431, "more than 100 request"},
      {"empty fields within 16 KiB", 100000, request(3000, "X:"), 200, "__typename"},
      {"empty fields past 16 KiB", 100000, request(5000, "X:"), 431, "request headers too large"},
      {"52,000 empty fields", 100000, request(52000, "X:"), 431, "request headers too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.limits.max_header_fields = c.max_fields;
    HostileClientServer server(options);
    HcResponse res = server.Exchange(c.raw);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_NE(res.body().find(c.body), std::string::npos) << res.body();
    EXPECT_TRUE(server.Answers());
  }
}

// A client that waits for 100 Continue before its body gets it; a POST that offers an upgrade to
// another protocol (h2c) is served as the POST it is.
TEST(HttpDetails, ContinueAnsweredAndUpgradeOffersOfPostsIgnored) {
  HostileClientServer server;
  const std::string query = R"({"query":"{ __typename }"})";
  hc_net::io_context ioc;
  auto waiting = HcOpen(ioc, server.Endpoint(),
                        "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                        "application/json\r\nExpect: 100-continue\r\nContent-Length: 26\r\n\r\n");
  std::string interim;
  hc_net::read_until(*waiting, hc_net::dynamic_buffer(interim), "\r\n\r\n");
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  hc_net::write(*waiting, hc_net::buffer(query));
  HcResponse res = HostileClientServer::ReadResponse(*waiting);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), R"({"data":{"__typename":"Query"}})");

  res = server.Exchange(
      "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: "
      "AAMAAABkAARAAAAAAAIAAAAA\r\nContent-Length: 26\r\n\r\n" +
      query);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), R"({"data":{"__typename":"Query"}})");
  // A GET that offers another protocol is still no WebSocket upgrade.
  res = server.Exchange(
      "GET /graphql HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: h2c\r\n\r\n");
  EXPECT_EQ(res.result_int(), 400);
}

// Requests framed wrongly or beyond the bounds of their framing get a status before the close:
// chunk-size lines and trailers are bounded, their extensions count against the body's bound,
// and only the codings the server can read are taken.
TEST(Framing, AnsweredWithAStatusBeforeTheClose) {
  Options options;
  options.limits.max_body_bytes = 64 << 10;
  HostileClientServer server(options);
  const std::string query = R"({"query":"{ __typename }"})";
  const std::string chunked =
      "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  // The query in chunks of one byte, each with an extension of ext_bytes.
  auto in_small_chunks = [&](size_t ext_bytes) {
    std::string raw = chunked;
    for (char c : query) raw += "1;e=" + std::string(ext_bytes, 'a') + "\r\n" + c + "\r\n";
    return raw + "0\r\n\r\n";
  };
  struct Case {
    const char* name;
    std::string raw;
    int status;
    std::string body;  // a part of the answer's body
  };
  const std::vector<Case> cases = {
      {"chunked, extensions within the bounds", in_small_chunks(100), 200, "__typename"},
      {"a chunk-size line past its bound", chunked + "2a;e=" + std::string(8 << 10, 'a'), 400,
       "chunk-size line longer than 4096 bytes"},
      {"extensions past the body's bound together", in_small_chunks(3000), 413,
       "request body larger than 65536 bytes"},
      {"a chunk size past the body's bound", chunked + "100000\r\n", 413, "request body larger"},
      {"a chunk size that overflows", chunked + "fffffffffffffffffffff\r\n", 400, "malformed"},
      {"a chunk size that is no number", chunked + "zz\r\n", 400, "malformed"},
      {"a trailer past its bound",
       chunked + "1a\r\n" + query + "\r\n0\r\nX-Trailer: " + std::string(64 << 10, 'a') +
           "\r\n\r\n",
       431, "trailer larger than 4096 bytes"},
      {"a coding before chunked",
       "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: gzip, chunked\r\n\r\n1a\r\n" +
           query + "\r\n0\r\n\r\n",
       501, "transfer coding not supported"},
      {"a coding after chunked",
       "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
       "Transfer-Encoding: chunked, gzip\r\n\r\n",
       400, "malformed HTTP request"},
      {"two Host headers",
       "POST /graphql HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n"
       "Content-Type: application/json\r\nContent-Length: 26\r\n\r\n" +
           query,
       400, "more than one Host header"},
      {"no Host header",
       "POST /graphql HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 26\r\n\r\n" +
           query,
       400, "Host header missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HcResponse res = server.Exchange(c.raw);
    EXPECT_EQ(res.result_int(), c.status);
    EXPECT_NE(res.body().find(c.body), std::string::npos) << res.body();
  }

  // HEAD: the answer to GET without its content.
  hc_net::io_context ioc;
  auto head = HcOpen(ioc, server.Endpoint(), "HEAD /graphql HTTP/1.1\r\nHost: localhost\r\n\r\n");
  hc_beast::flat_buffer buffer;
  hc_http::response_parser<hc_http::string_body> parser;
  parser.skip(true);
  hc_http::read(*head, buffer, parser);
  HcResponse res = parser.release();
  EXPECT_EQ(res.result_int(), 400);
  const std::string get_body = R"({"errors":[{"message":"transport not supported"}],"data":null})";
  EXPECT_EQ(res[hc_http::field::content_length], std::to_string(get_body.size()));
  EXPECT_EQ(buffer.size(), 0u);  // nothing follows the header
  EXPECT_TRUE(server.Answers());
}

// A client frame, masked as clients must.
std::string HcClientFrame(unsigned char opcode, const std::string& payload, bool fin) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const uint64_t n = payload.size();
  if (n < 126) {
    f += static_cast<char>(0x80 | n);
  } else {
    const int length_bytes = n < 65536 ? 2 : 8;
    f += static_cast<char>(0x80 | (length_bytes == 2 ? 126 : 127));
    for (int i = length_bytes - 1; i >= 0; --i) f += static_cast<char>((n >> (8 * i)) & 0xff);
  }
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
  return f;
}

// The payload of the next text frame the server sends (unmasked, unfragmented); empty when the
// connection ends first.
std::string HcReadText(hc_tcp::socket& socket) {
  while (true) {
    unsigned char head[2];
    hc_beast::error_code ec;
    hc_net::read(socket, hc_net::buffer(head), ec);
    if (ec) return "";
    uint64_t n = head[1] & 0x7f;
    if (n >= 126) {
      unsigned char ext[8];
      const size_t length_bytes = n == 126 ? 2 : 8;
      hc_net::read(socket, hc_net::buffer(ext, length_bytes), ec);
      n = 0;
      for (size_t i = 0; i < length_bytes; ++i) n = (n << 8) | ext[i];
    }
    std::string payload(n, '\0');
    hc_net::read(socket, hc_net::buffer(payload), ec);
    if (ec) return "";
    if ((head[0] & 0x0f) == 0x1) return payload;
  }
}

// What the server sends before the connection ends.
std::string HcReadToEnd(hc_tcp::socket& socket) {
  std::string out;
  char buf[256];
  hc_beast::error_code ec;
  while (!ec) out.append(buf, socket.read_some(hc_net::buffer(buf), ec));
  return out;
}

// A close frame with a code that is none is answered with 1002 (not echoed), and a message left
// unfinished (or a frame cut short) ends the connection with 1008 once the time of a request
// body has passed.
TEST(WebSocketFraming, BadCloseCodesAndUnfinishedMessagesFailTheConnection) {
  Options options;
  options.limits.body_timeout = std::chrono::seconds(1);
  HostileClientServer server(options);
  const std::string kProtocolError("\x88\x02\x03\xea", 4);
  const std::string kPolicyError("\x88\x02\x03\xf0", 4);
  hc_net::io_context ioc;
  {
    auto ws = server.DialInitialised(ioc);
    hc_net::write(ws->next_layer(),
                  hc_net::buffer(HcClientFrame(0x8, std::string("\x13\x88", 2), true)));  // 5000
    EXPECT_EQ(HcReadToEnd(ws->next_layer()), kProtocolError);
  }
  // Messages that never end: empty continuations keep arriving. Made of empty frames only, the
  // message never hands the session a byte; nor does a frame cut short.
  std::string empty_continuations;
  for (int i = 0; i < 3; ++i) empty_continuations += HcClientFrame(0x0, "", false);
  const std::vector<std::pair<const char*, std::string>> unfinished = {
      {"begun with data", HcClientFrame(0x1, R"({"type":)", false) + empty_continuations},
      {"empty frames only", HcClientFrame(0x1, "", false) + empty_continuations},
      {"a ping between empty frames",
       HcClientFrame(0x1, "", false) + HcClientFrame(0x9, "x", true) + empty_continuations},
      {"a ping cut short", HcClientFrame(0x9, "x", true).substr(0, 3)},
  };
  for (const auto& [name, raw] : unfinished) {
    SCOPED_TRACE(name);
    auto ws = server.DialInitialised(ioc);
    hc_net::write(ws->next_layer(), hc_net::buffer(raw));
    const std::string got = HcReadToEnd(ws->next_layer());
    // Only the answer to a ping may come before the close.
    const std::string pong("\x8a\x01x", 3);
    EXPECT_TRUE(got == kPolicyError || got == pong + kPolicyError) << got.size();
  }
  EXPECT_TRUE(server.Answers());
}

// Fragmented messages are served as any other: with empty frames and control frames between
// their pieces, and with pieces large enough for the longer length forms.
TEST(WebSocketFraming, FragmentedMessagesAreServed) {
  Options options;
  options.keep_alive = std::chrono::seconds(600);  // no keep-alive message among the answers
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto ws = server.Dial(ioc);
  hc_tcp::socket& socket = ws->next_layer();
  hc_net::write(
      socket,
      hc_net::buffer(HcClientFrame(0x1, "", false) + HcClientFrame(0x0, R"({"type":)", false) +
                     HcClientFrame(0x9, "are you there", true) + HcClientFrame(0x0, "", false) +
                     HcClientFrame(0x0, R"("connection_init"})", true)));
  EXPECT_EQ(HcReadText(socket), R"({"type":"connection_ack"})");
  // A ping message padded with white space: pieces of 16-bit and of 64-bit lengths, sent a piece
  // at a time.
  const std::vector<std::string> pieces = {
      HcClientFrame(0x1, R"({"type":"ping")", false),
      HcClientFrame(0x0, std::string(1000, ' '), false),
      HcClientFrame(0x0, std::string(70000, ' '), false),
      HcClientFrame(0x0, "}", true),
  };
  for (const std::string& piece : pieces) hc_net::write(socket, hc_net::buffer(piece));
  EXPECT_EQ(HcReadText(socket), R"({"type":"pong"})");
  EXPECT_TRUE(server.Answers());
}

TEST(SlowRequests, SilentKeptAliveConnectionClosedAfterIdleTimeout) {
  Options options;
  options.limits.idle_timeout = std::chrono::seconds(1);
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto kept =
      HcOpen(ioc, server.Endpoint(),
             HostileClientServer::Request("localhost", "", R"({"query":"{ __typename }"})"));
  EXPECT_EQ(HostileClientServer::ReadResponse(*kept).result_int(), 200);
  EXPECT_TRUE(HcClosedQuietly(*kept));
}

// Unfinished bodies and messages of all connections together hold at most the budget, charged
// with the bytes that arrived; past it a request gets 503 and a WebSocket is closed with 1013, and
// the data is let go.
TEST(BufferedData, BoundedForAllConnectionsTogether) {
  Options options;
  options.limits.max_buffered_bytes = 100 << 10;
  options.limits.max_body_bytes = 80 << 10;
  options.limits.max_message_bytes = 1 << 20;
  options.limits.small_request_reserve = 0;
  HostileClientServer server(options);
  const size_t length = 70 << 10;
  const std::string headers =
      "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(length) + "\r\n\r\n";
  const std::string prefix = R"({"query":"{ __typename }","pad":")";
  const std::string body = prefix + std::string(length - prefix.size() - 2, 'x') + "\"}";
  const size_t held = 60 << 10;
  hc_net::io_context ioc;
  auto holding = HcOpen(ioc, server.Endpoint(), headers + body.substr(0, held));
  ASSERT_TRUE(HcEventually([&] { return server.BufferedBytes() == held; }));

  HcResponse refused = server.Exchange(headers + body.substr(0, 50 << 10));
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_NE(refused.body().find("too much request data"), std::string::npos);
  EXPECT_FALSE(refused.keep_alive());
  // The refused connection gives back what it was charged once the server has dropped it, which
  // may come after its answer has arrived.
  ASSERT_TRUE(HcEventually([&] { return server.BufferedBytes() == held; }));

  // The held body completes and is answered; its share is given back.
  hc_net::write(*holding, hc_net::buffer(body.substr(held)));
  EXPECT_EQ(HostileClientServer::ReadResponse(*holding).result_int(), 200);
  EXPECT_TRUE(HcEventually([&] { return server.BufferedBytes() == 0; }));

  // A WebSocket message that never ends is cut off at the budget.
  auto ws = server.DialInitialised(ioc);
  const std::string piece(32 << 10, ' ');
  hc_beast::error_code ec;
  for (int i = 0; i < 32 && !ec; ++i) ws->write_some(false, hc_net::buffer(piece), ec);
  hc_beast::flat_buffer buffer;
  ws->read(buffer, ec);
  EXPECT_EQ(ec, hc_ws::error::closed);
  EXPECT_EQ(ws->reason().code, hc_ws::close_code::try_again_later);
  EXPECT_TRUE(HcEventually([&] { return server.BufferedBytes() == 0; }));
  EXPECT_TRUE(server.Answers());
}

// The headers of a JSON POST declaring a body of length bytes.
std::string HcPostHead(size_t length) {
  return "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

// Large unfinished bodies fill the budget only up to its limit: an ordinary small query is still
// answered from the reserve kept for small requests.
TEST(BufferedData, SmallRequestsPassWhileLargeOnesFillTheBudget) {
  Options options;
  options.limits.max_buffered_bytes = 100 << 10;
  options.limits.max_body_bytes = 80 << 10;
  options.limits.small_request_bytes = 4 << 10;
  options.limits.small_request_reserve = 16 << 10;
  HostileClientServer server(options);
  // Two unfinished bodies of which 60 and 40 KiB arrived hold the whole limit.
  hc_net::io_context ioc;
  auto first = HcOpen(ioc, server.Endpoint(), HcPostHead(61 << 10) + std::string(60 << 10, ' '));
  auto second = HcOpen(ioc, server.Endpoint(), HcPostHead(41 << 10) + std::string(40 << 10, ' '));
  ASSERT_TRUE(HcEventually([&] { return server.BufferedBytes() == (100 << 10); }));
  EXPECT_EQ(server.Exchange(HcPostHead(8 << 10) + std::string(8 << 10, ' ')).result_int(), 503);

  const std::string query = R"({"query":"{ __typename }"})";
  EXPECT_EQ(server.Exchange(HcPostHead(query.size()) + query).result_int(), 200);
}

// Declared lengths hold nothing: connections that announce bodies far beyond the budget and send
// one byte of them are charged that byte, and leave room for everyone else, for bodies larger
// than the reserve's too.
TEST(BufferedData, DeclaredLengthsAreNotCharged) {
  Options options;
  options.limits.max_buffered_bytes = 100 << 10;
  options.limits.max_body_bytes = 80 << 10;
  options.limits.small_request_bytes = 1 << 10;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  std::vector<std::unique_ptr<hc_tcp::socket>> announcing;
  for (int i = 0; i < 20; ++i) {
    announcing.push_back(HcOpen(ioc, server.Endpoint(), HcPostHead(80 << 10) + "{"));
  }
  ASSERT_TRUE(HcEventually([&] { return server.BufferedBytes() == 20; }));
  const std::string prefix = R"({"query":"{ __typename }","pad":")";
  const std::string body = prefix + std::string((8 << 10) - prefix.size() - 2, 'x') + "\"}";
  HcResponse res = server.Exchange(HcPostHead(body.size()) + body);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(res.body(), R"({"data":{"__typename":"Query"}})");
  // The answered body's share is given back once the answer is written.
  EXPECT_TRUE(HcEventually([&] { return server.BufferedBytes() == 20; }));
}

// With the table full, a new connection closes the one idle longest; with none idle it gets 503.
TEST(ConnectionBound, OldestIdleClosedFirstThenRefused) {
  Options options;
  options.limits.max_connections = 3;
  options.limits.max_body_bytes = 1 << 10;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto oldest = HcOpen(ioc, server.Endpoint(), "");
  auto second = HcOpen(ioc, server.Endpoint(), "");
  auto third = HcOpen(ioc, server.Endpoint(), "");
  EXPECT_TRUE(server.Answers());  // a fourth: the oldest idle one makes room
  EXPECT_TRUE(HcClosedQuietly(*oldest));

  // Connections busy receiving a body are not idle; a WebSocket running an operation neither.
  const std::string busy =
      "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{";
  hc_net::write(*second, hc_net::buffer(busy));
  hc_net::write(*third, hc_net::buffer(busy));
  // Each is charged the one byte of its body that arrived.
  ASSERT_TRUE(HcEventually([&] { return server.BufferedBytes() == 2; }));
  // The connection of the answered query counts as busy until the server has finished writing
  // its answer, which may be after the client read it: until then a WebSocket is refused.
  std::unique_ptr<HcSocket> ws;
  ASSERT_TRUE(HcEventually([&] {
    try {
      ws = server.Dial(ioc);
    } catch (const hc_beast::system_error&) {
      return false;
    }
    return true;
  }));
  HostileClientServer::Write(*ws, {{"type", "connection_init"}});
  EXPECT_EQ(HostileClientServer::Read(*ws)["type"], "connection_ack");
  HostileClientServer::Write(*ws,
                             {{"type", "subscribe"},
                              {"id", "1"},
                              {"payload", {{"query", "subscription { entityEvents { type } }"}}}});
  HostileClientServer::Write(*ws, {{"type", "ping"}});
  EXPECT_EQ(HostileClientServer::Read(*ws)["type"], "pong");  // the subscribe was handled
  // The refusal comes at once (a request sent first could be reset away unread).
  auto newcomer = HcOpen(ioc, server.Endpoint(), "");
  HcResponse refused = HostileClientServer::ReadResponse(*newcomer);
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(refused.body(), "too many connections; try again later\n");
}

// One connection runs at most its share of operations; another connection is still served.
TEST(OperationBound, PerConnection) {
  Options options;
  options.limits.max_connection_operations = 2;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto greedy = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*greedy, {"1", "2", "3"});
  hc_json refused = HostileClientServer::Read(*greedy);
  EXPECT_EQ(refused["type"], "error");
  EXPECT_EQ(refused["id"], "3");
  EXPECT_EQ(refused["payload"][0]["message"],
            "too many operations on this connection: at most 2 run at once");

  auto other = server.DialInitialised(ioc);
  HostileClientServer::Write(
      *other, {{"type", "subscribe"}, {"id", "q"}, {"payload", {{"query", "{ __typename }"}}}});
  EXPECT_EQ(
      HostileClientServer::Read(*other),
      hc_json::parse(R"({"type":"next","id":"q","payload":{"data":{"__typename":"Query"}}})"));
  EXPECT_EQ(HostileClientServer::Read(*other), hc_json::parse(R"({"type":"complete","id":"q"})"));

  // Once one ends, the connection may start another.
  HostileClientServer::Write(*greedy, {{"type", "complete"}, {"id", "1"}});
  HostileClientServer::Write(
      *greedy, {{"type", "subscribe"}, {"id", "4"}, {"payload", {{"query", "{ __typename }"}}}});
  hc_json next = HostileClientServer::Read(*greedy);
  EXPECT_EQ(next["type"], "next");
  EXPECT_EQ(next["id"], "4");
}

size_t HcThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Subscriptions wait for events without a thread each, and each still gets every event.
TEST(OperationBound, SubscriptionsTakeNoThreadEach) {
  HostileClientServer server;
  hc_net::io_context ioc;
  std::vector<std::unique_ptr<HcSocket>> sockets;
  sockets.push_back(server.DialInitialised(ioc));
  sockets.push_back(server.DialInitialised(ioc));
  EXPECT_TRUE(server.Answers());  // the workers have started
  const size_t threads_before = HcThreadCount();
  const hc_json subscription = {{"query", "subscription { entityEvents { type } }"}};
  for (auto& ws : sockets) {
    for (int i = 0; i < 60; ++i) {
      HostileClientServer::Write(
          *ws, {{"type", "subscribe"}, {"id", std::to_string(i)}, {"payload", subscription}});
    }
  }
  ASSERT_TRUE(HcEventually([&] { return server.Events().Size() == 120; }));
  EXPECT_LT(HcThreadCount(), threads_before + 20);
  HcResponse submitted = server.Exchange(HostileClientServer::Request(
      "localhost", "",
      R"({"query":"mutation { submit(input: {records: [{id: \"a\", source: \"s\", address: {}}]}) { recordsAdded } }"})"));
  EXPECT_EQ(submitted.result_int(), 200);
  for (auto& ws : sockets) {
    std::set<std::string> ids;
    for (int i = 0; i < 60; ++i) {
      hc_json m = HostileClientServer::Read(*ws);
      EXPECT_EQ(m["type"], "next");
      EXPECT_EQ(m["payload"]["data"]["entityEvents"]["type"], "CREATE");
      ids.insert(m["id"].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 60u);
  }
}

// A connection starts subscriptions at a bounded rate: past its allowance a subscription is
// refused with an error (a count of starts, not of those running), while its queries still run
// and other connections still subscribe. An ended subscription leaves the entity stream at once.
TEST(OperationBound, SubscriptionStartsPerConnection) {
  Options options;
  options.limits.subscription_burst = 2;
  options.limits.subscriptions_per_second = 0;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto churner = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*churner, {"1", "2", "3"});
  const std::string refusal =
      "too many subscriptions started on this connection: at most 2 at once, then 0 a second; try "
      "again later";
  hc_json refused = HostileClientServer::Read(*churner);
  EXPECT_EQ(refused["type"], "error");
  EXPECT_EQ(refused["id"], "3");
  EXPECT_EQ(refused["payload"][0]["message"], refusal);
  ASSERT_TRUE(HcEventually([&] { return server.Events().Size() == 2; }));
  HostileClientServer::Write(*churner, {{"type", "complete"}, {"id", "1"}});
  ASSERT_TRUE(HcEventually([&] { return server.Events().Size() == 1; }));
  HostileClientServer::Subscribe(*churner, {"4"});
  refused = HostileClientServer::Read(*churner);
  EXPECT_EQ(refused["id"], "4");
  EXPECT_EQ(refused["payload"][0]["message"], refusal);
  HostileClientServer::Write(
      *churner, {{"type", "subscribe"}, {"id", "q"}, {"payload", {{"query", "{ __typename }"}}}});
  EXPECT_EQ(
      HostileClientServer::Read(*churner),
      hc_json::parse(R"({"type":"next","id":"q","payload":{"data":{"__typename":"Query"}}})"));

  auto other = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*other, {"1"});
  EXPECT_TRUE(HcEventually([&] { return server.Events().Size() == 2; }));
}

// The last operations of the server are kept for connections running few, so that connections
// running many cannot take them all; past the bound every new one is refused.
TEST(OperationBound, ReserveForConnectionsRunningFew) {
  Options options;
  options.limits.max_operations = 4;
  options.limits.operation_reserve = 2;
  options.limits.reserve_connection_operations = 1;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  const std::string refusal = "too many operations are running; try again later";
  auto greedy = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*greedy, {"1", "2", "3"});
  hc_json refused = HostileClientServer::Read(*greedy);
  EXPECT_EQ(refused["id"], "3");
  EXPECT_EQ(refused["payload"][0]["message"], refusal);
  auto second = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*second, {"a", "b"});
  refused = HostileClientServer::Read(*second);
  EXPECT_EQ(refused["id"], "b");
  EXPECT_EQ(refused["payload"][0]["message"], refusal);
  auto third = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*third, {"c"});
  ASSERT_TRUE(HcEventually([&] { return server.Events().Size() == 4; }));
  auto fourth = server.DialInitialised(ioc);
  HostileClientServer::Subscribe(*fourth, {"d"});
  refused = HostileClientServer::Read(*fourth);
  EXPECT_EQ(refused["id"], "d");
  EXPECT_EQ(refused["payload"][0]["message"], refusal);
  EXPECT_TRUE(server.Answers());
}

// A message of more frames than the bound fails the connection with 1009, whatever its frames
// carry; one of as many frames as the bound is served.
TEST(WebSocketFraming, MessagesOfTooManyFramesFailTheConnection) {
  Options options;
  options.limits.max_message_frames = 4;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto ws = server.Dial(ioc);
  hc_tcp::socket& socket = ws->next_layer();
  hc_net::write(
      socket,
      hc_net::buffer(HcClientFrame(0x1, R"({"type":)", false) + HcClientFrame(0x0, "", false) +
                     HcClientFrame(0x9, "x", true) + HcClientFrame(0x0, "", false) +
                     HcClientFrame(0x0, R"("connection_init"})", true)));
  EXPECT_EQ(HcReadText(socket), R"({"type":"connection_ack"})");
  std::string empty_frames = HcClientFrame(0x1, "", false);
  for (int i = 0; i < 4; ++i) empty_frames += HcClientFrame(0x0, "", false);
  hc_net::write(socket, hc_net::buffer(empty_frames));
  const std::string got = HcReadToEnd(socket);
  const std::string too_big("\x88\x02\x03\xf1", 4);
  EXPECT_TRUE(got.ends_with(too_big)) << got.size();
  EXPECT_TRUE(server.Answers());
}

// Messages are parsed on the workers, a large one on the bulk workers; both are served.
TEST(WebSocketMessages, LargeMessagesAreParsedAndServed) {
  Options options;
  options.bulk_body_bytes = 64;
  HostileClientServer server(options);
  hc_net::io_context ioc;
  auto ws = server.DialInitialised(ioc);
  HostileClientServer::Write(
      *ws, {{"type", "subscribe"},
            {"id", "large"},
            {"payload", {{"query", "{ __typename }" + std::string(100000, ' ')}}}});
  HostileClientServer::Write(
      *ws, {{"type", "subscribe"}, {"id", "small"}, {"payload", {{"query", "{ __typename }"}}}});
  std::set<std::string> answered;
  for (int i = 0; i < 4; ++i) {
    hc_json m = HostileClientServer::Read(*ws);
    if (m["type"] == "next") answered.insert(m["id"].get<std::string>());
  }
  EXPECT_EQ(answered, (std::set<std::string>{"large", "small"}));
}

}  // namespace
}  // namespace server::transport

// The transports in process: the real server on a free port over the resolvers and the test
// dispatcher, talked to with Beast clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/background_priority.h"
#include "platform/concurrency/mutex.h"
#include "platform/context/work_meter.h"
#include "platform/errors/errors.h"
#include "platform/testing/log_lines.h"
#include "server/graph/generated/executable_schema.h"
#include "server/graph/resolver.h"
#include "server/testing/fake_dispatcher.h"
#include "server/transport/origin.h"
#include "server/transport/present.h"
#include "server/transport/protocol.h"
#include "server/transport/server.h"

namespace server::transport {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;
namespace dispatcher = ::plugin_api::dispatcher;
using platform::context::Context;
namespace gen = server::graph::generated;

TEST(Origin, LocalOriginRule) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"", true},
      {"null", false},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://127.0.0.1:8443", true},
      {"http://[::1]:8080", true},
      {"file://", true},
      {"FILE:///home/a/page.html", true},
      {"http://LOCALHOST:3000", false},
      {"http://example.com", false},
      {"http://localhost.example.com", false},
      {"http://127.0.0.2", false},
      {"http://[::2]", false},
      {"http://user@localhost:1", true},
      {"http://localhost:12ab", false},
      {"http://local host", false},
      {"://localhost", false},
      {"http://%zz", false},
      {"localhost", true},  // no scheme and no host: nothing to refuse by
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalOrigin(c.origin), c.allowed) << c.origin;
}

TEST(Presenter, OneLinePerErrorWithControlCharactersEscaped) {
  GraphQLError e{"record \"a\nb\x01\" refused", {{3, 7}}, {std::string("search"), 2}, nullptr};
  EXPECT_EQ(ErrorText(e), "input:3:7: search[2] record \"a\\nb\\x01\" refused");
  std::string written;
  PresentError({"x", {}, {}, nullptr}, [&](std::string_view line) { written += line; });
  EXPECT_EQ(written, "error: input: x\n");
}

TEST(Protocol, ChoosesAnOfferedSubprotocol) {
  EXPECT_EQ(ChooseProtocol(""), Protocol::kGraphQLWS);
  EXPECT_EQ(ChooseProtocol("graphql-transport-ws"), Protocol::kTransportWS);
  EXPECT_EQ(ChooseProtocol("foo, graphql-ws , graphql-transport-ws"), Protocol::kGraphQLWS);
  EXPECT_EQ(ChooseProtocol("foo"), std::nullopt);
}

// The test dispatcher, whose submissions can be held (as ones waiting for room in the
// assembly queue are) until released, and which notes the priority of the threads that call it.
// Submissions and searches for pages of 7 entities are held at one gate (kMain), searches for
// pages of 8 at another (kEights), so that a test can let two operations go one after the other.
class HoldingDispatcher : public server::testing::FakeDispatcher {
 public:
  enum GateId { kMain, kEights };

  using FakeDispatcher::FakeDispatcher;
  dispatcher::SubmitOutput Submit(const Context& ctx, dispatcher::SubmitInput input) override {
    {
      platform::concurrency::MutexLock lock(hold_mu);
      submit_nice = platform::concurrency::CurrentNice();
      Pass(kMain);
    }
    return FakeDispatcher::Submit(ctx, std::move(input));
  }
  dispatcher::SearchOutput Search(const Context& ctx,
                                  const dispatcher::SearchInput& input) override {
    // A search for "crowd" does the work of one matching twenty thousand records.
    if (input.Parameters && input.Parameters->value("lastName", "") == "crowd") {
      {
        platform::concurrency::MutexLock lock(hold_mu);
        ++crowd_searches;
      }
      platform::context::ChargeWork(ctx, 20001);
      platform::concurrency::MutexLock lock(hold_mu);
      crowd_nice = platform::concurrency::CurrentNice();
    }
    if (input.PageSize == 7 || input.PageSize == 8) {
      platform::concurrency::MutexLock lock(hold_mu);
      if (input.PageSize == 7) search_nice = platform::concurrency::CurrentNice();
      Pass(input.PageSize == 7 ? kMain : kEights);
    }
    return FakeDispatcher::Search(ctx, input);
  }
  dispatcher::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override {
    {
      platform::concurrency::MutexLock lock(hold_mu);
      status_nice = platform::concurrency::CurrentNice();
    }
    return FakeDispatcher::AssemblyStatus(ctx);
  }
  void Hold(bool on, GateId gate = kMain) {
    platform::concurrency::MutexLock lock(hold_mu);
    gates[gate].holding = on;
    changed.SignalAll();
  }
  // Waits until n calls wait at the gate.
  void AwaitHeld(int n, GateId gate = kMain) {
    platform::concurrency::MutexLock lock(hold_mu);
    while (gates[gate].held < n) changed.Wait(hold_mu);
  }

  // Calls wait at a gate while it is holding; held counts those waiting.
  struct Gate {
    bool holding = false;
    int held = 0;
  };
  void Pass(GateId id) REQUIRES(hold_mu) {
    Gate& gate = gates[id];
    ++gate.held;
    changed.SignalAll();
    while (gate.holding) changed.Wait(hold_mu);
    --gate.held;
  }

  platform::concurrency::Mutex hold_mu;
  platform::concurrency::CondVar changed;
  Gate gates[2] GUARDED_BY(hold_mu);
  int submit_nice GUARDED_BY(hold_mu) = 0;
  int status_nice GUARDED_BY(hold_mu) = 0;
  int search_nice GUARDED_BY(hold_mu) = 0;
  int crowd_searches GUARDED_BY(hold_mu) = 0;
  int crowd_nice GUARDED_BY(hold_mu) = 0;
};

// Whether something listens on port of the IPv4 interfaces, as the system tells.
bool Listening(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (state == "0A" && colon != std::string::npos &&
        std::stoul(local.substr(colon + 1), nullptr, 16) == port) {
      return true;
    }
  }
  return false;
}

const char* const kSubmit =
    R"({"query":"mutation { submit(input: {records: [{id: \"a\", source: \"s\", address: {}}]}) { recordsAdded } }"})";

class ServerTest : public ::testing::Test {
 protected:
  explicit ServerTest(size_t max_queued_requests = 1024,
                      size_t bulk_body_bytes = Options{}.bulk_body_bytes) {
    events_ = stream::NewEntityStreamSubscription();
    fake_ = std::make_shared<HoldingDispatcher>(events_);
    gen::Config config;
    config.Resolvers = std::make_shared<server::graph::Resolver>(fake_, events_);
    config.Directives.HasPrivilege = [](const gen::Context& ctx, const std::any*,
                                        const gen::NextStep& next,
                                        const std::string&) { return next(ctx); };
    Options options;
    options.limits.max_body_bytes = 4096;
    options.limits.init_timeout = std::chrono::seconds(1);
    options.limits.max_queued_requests = max_queued_requests;
    options.workers = 1;
    options.bulk_workers = 2;
    options.heavy_workers = 1;
    options.bulk_body_bytes = bulk_body_bytes;
    options.error_output = [this](std::string_view line) {
      platform::concurrency::MutexLock lock(mu_);
      error_lines_ += line;
    };
    server_ = std::make_unique<Server>(gen::NewExecutableSchema(std::move(config)), options);
    server_->Start();
  }

  struct Answer {
    unsigned status = 0;
    std::string body;
    std::string allow_origin;
    bool has_allow_origin = false;
    std::string vary;
  };

  Answer Send(http::verb method, std::string target, std::string body,
              std::string content_type = "application/json", std::string origin = "") {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->Port()));
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "localhost");
    if (!content_type.empty()) req.set(http::field::content_type, content_type);
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(stream, buffer, res, ec);
    Answer a;
    a.status = res.result_int();
    a.body = res.body();
    auto it = res.find(http::field::access_control_allow_origin);
    a.has_allow_origin = it != res.end();
    if (a.has_allow_origin) a.allow_origin = std::string(it->value());
    a.vary = std::string(res[http::field::vary]);
    return a;
  }

  Answer Post(std::string body, std::string origin = "") {
    return Send(http::verb::post, "/graphql", std::move(body), "application/json",
                std::move(origin));
  }

  std::unique_ptr<websocket::stream<tcp::socket>> Dial(net::io_context& ioc, const char* protocol,
                                                       std::string origin = "") {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(ioc);
    ws->next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->Port()));
    ws->set_option(websocket::stream_base::decorator([=](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, protocol);
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    ws->handshake("localhost", "/graphql");
    return ws;
  }

  static json ReadMessage(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }

  static void WriteMessage(websocket::stream<tcp::socket>& ws, const json& m) {
    ws.write(net::buffer(m.dump()));
  }

  // A query heavy by its count of searches: 11 aliased ones of the given page size (a search for
  // pages of 7 is held as submissions are).
  static std::string HeavyQuery(int page_size) {
    std::string q = "{";
    for (int i = 0; i < 11; ++i) {
      q += " s" + std::to_string(i) +
           ": search(input: {parameters: {source: \"s\", address: {}}, page: 1, pageSize: " +
           std::to_string(page_size) + "}) { totalCount }";
    }
    return q + " }";
  }

  // Holds the heavy worker with a heavy query posted on thread, which writes its answer into
  // answer once fake_->Hold(false) lets it go.
  void HoldHeavyWorker(Answer& answer, std::thread& thread) {
    fake_->Hold(true);
    thread = std::thread([this, &answer] { answer = Post(json{{"query", HeavyQuery(7)}}.dump()); });
    fake_->AwaitHeld(1);
  }

  // What lowering a thread gives on this system (a system may refuse it, or be at the floor).
  static int LoweredNice() {
    int lowered = 0;
    std::thread([&] {
      platform::concurrency::RunAsBackgroundWork();
      lowered = platform::concurrency::CurrentNice();
    }).join();
    return lowered;
  }

  // The crowd's searches ran runs times, the last on a heavy worker, and the log holds no error.
  void ExpectCrowdRanHeavy(int runs) {
    const int lowered = LoweredNice();
    {
      platform::concurrency::MutexLock lock(fake_->hold_mu);
      EXPECT_EQ(fake_->crowd_searches, runs);
      EXPECT_EQ(fake_->crowd_nice, lowered);
    }
    platform::concurrency::MutexLock lock(mu_);
    EXPECT_EQ(error_lines_, "");
  }

  // Stops the server while a submission is held on a bulk worker (the only connection's socket
  // waiting for nothing then); once it no longer listens, calls while_held with the stop's
  // cancel, then lets the submission go. Answers what Stop answered, and whether the stop's
  // context (of 60 s) had ended by then; the submission's answer in submitted.
  std::pair<bool, bool> StopWhileASubmissionRuns(
      const std::function<void(platform::context::CancelFunc&)>& while_held, Answer& submitted) {
    fake_->Hold(true);
    std::thread post([&] { submitted = Post(kSubmit); });
    fake_->AwaitHeld(1);
    auto [ctx, cancel] = platform::context::WithTimeout(platform::context::Context::Background(),
                                                        std::chrono::seconds(60));
    bool in_time = false;
    std::thread stop([&, ctx = ctx] { in_time = server_->Stop(ctx); });
    // The request goes on once nothing listens any more: no socket of the server waits then.
    while (Listening(server_->Port())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while_held(cancel);
    fake_->Hold(false);
    post.join();
    stop.join();
    return {in_time, ctx.Done()};
  }

  // A WebSocket of graphql-transport-ws, acknowledged.
  std::unique_ptr<websocket::stream<tcp::socket>> DialTransportWS(net::io_context& ioc) {
    auto ws = Dial(ioc, "graphql-transport-ws");
    WriteMessage(*ws, {{"type", "connection_init"}});
    EXPECT_EQ(ReadMessage(*ws)["type"], "connection_ack");
    return ws;
  }

  // Holds both bulk workers with a submission each, posted one after the other (a second one
  // queued before a worker took the first would find no room); each thread writes its answer into
  // held once fake_->Hold(false) lets it go.
  void HoldBulkWorkers(Answer (&held)[2], std::thread (&holders)[2]) {
    fake_->Hold(true);
    for (int i = 0; i < 2; ++i) {
      holders[i] = std::thread([this, &held, i] { held[i] = Post(kSubmit); });
      fake_->AwaitHeld(i + 1);
    }
  }

  // Two requests of one body posted at once, their answers in the order they came.
  struct RacingPosts {
    platform::concurrency::Mutex mu;
    platform::concurrency::CondVar answered;
    std::vector<Answer> answers GUARDED_BY(mu);
    std::thread threads[2];
  };

  void PostTwice(RacingPosts& posts, const std::string& body) {
    for (auto& t : posts.threads) {
      t = std::thread([this, &posts, body] {
        Answer a = Post(body);
        platform::concurrency::MutexLock lock(posts.mu);
        posts.answers.push_back(std::move(a));
        posts.answered.SignalAll();
      });
    }
  }

  static Answer FirstAnswer(RacingPosts& posts) {
    platform::concurrency::MutexLock lock(posts.mu);
    while (posts.answers.empty()) posts.answered.Wait(posts.mu);
    return posts.answers.front();
  }

  static std::vector<Answer> JoinedAnswers(RacingPosts& posts) {
    for (auto& t : posts.threads) t.join();
    platform::concurrency::MutexLock lock(posts.mu);
    return posts.answers;
  }

  platform::concurrency::Mutex mu_;
  std::string error_lines_ GUARDED_BY(mu_);
  std::shared_ptr<stream::EntityStreamSubscription> events_;
  std::shared_ptr<HoldingDispatcher> fake_;
  std::unique_ptr<Server> server_;
};

TEST_F(ServerTest, TransportSelectionAndCrossOriginAnswers) {
  Answer local = Post(kSubmit, "http://localhost:5173");
  EXPECT_EQ(local.status, 200u);
  EXPECT_EQ(local.body, R"({"data":{"submit":{"recordsAdded":1}}})");
  EXPECT_EQ(local.allow_origin, "http://localhost:5173");
  EXPECT_EQ(local.vary, "Origin");
  Answer foreign = Post(kSubmit, "https://example.com");
  EXPECT_EQ(foreign.status, 403u);
  EXPECT_FALSE(foreign.has_allow_origin);
  EXPECT_FALSE(Post(kSubmit).has_allow_origin);
  EXPECT_EQ(Post(kSubmit, "null").status, 403u);

  Answer options = Send(http::verb::options, "/graphql", "", "", "http://127.0.0.1:1");
  EXPECT_EQ(options.status, 204u);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.allow_origin, "http://127.0.0.1:1");

  const std::string unsupported =
      R"({"errors":[{"message":"transport not supported"}],"data":null})";
  Answer get = Send(http::verb::get, "/graphql", "", "");
  EXPECT_EQ(get.status, 400u);
  EXPECT_EQ(get.body, unsupported);
  Answer text = Send(http::verb::post, "/graphql", kSubmit, "text/plain");
  EXPECT_EQ(text.status, 400u);
  EXPECT_EQ(text.body, unsupported);
  EXPECT_EQ(Send(http::verb::post, "/graphql", kSubmit, "Application/JSON; charset=utf-8").status,
            200u);
  Answer elsewhere =
      Send(http::verb::post, "/other", kSubmit, "application/json", "http://localhost");
  EXPECT_EQ(elsewhere.status, 404u);
  EXPECT_FALSE(elsewhere.has_allow_origin);
}

TEST_F(ServerTest, ReadsAreAnsweredWhileEveryBulkWorkerWaits) {
  // One worker for reads, two bulk workers, both held by submissions (one over WebSocket).
  fake_->Hold(true);
  Answer posted;
  std::thread post([&] { posted = Post(kSubmit); });
  net::io_context ioc;
  auto ws = Dial(ioc, "graphql-transport-ws");
  WriteMessage(*ws, {{"type", "connection_init"}});
  EXPECT_EQ(ReadMessage(*ws)["type"], "connection_ack");
  WriteMessage(*ws, {{"type", "subscribe"}, {"id", "m"}, {"payload", json::parse(kSubmit)}});
  fake_->AwaitHeld(2);

  const std::string search =
      R"({"query":"{ search(input: {parameters: {source: \"s\", lastName: \"x\", address: {}}}) { totalCount } }"})";
  for (int i = 0; i < 3; ++i) {
    Answer read = Post(search);
    EXPECT_EQ(read.status, 200u);
    EXPECT_EQ(read.body, R"({"data":{"search":{"totalCount":0}}})");
  }

  fake_->Hold(false);
  post.join();
  EXPECT_EQ(posted.body, R"({"data":{"submit":{"recordsAdded":1}}})");
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"next","id":"m","payload":
      {"data":{"submit":{"recordsAdded":1}}}})"));
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"complete","id":"m"})"));
}

// A heavy query (here: more than ten searches) runs on the heavy worker, below the priority of
// reads: while it is held there, ordinary reads are answered by the one worker for reads.
TEST_F(ServerTest, HeavyQueriesRunInTheirOwnLane) {
  Answer heavy_answer;
  std::thread post;
  HoldHeavyWorker(heavy_answer, post);
  const std::string search =
      R"({"query":"{ search(input: {parameters: {source: \"s\", lastName: \"x\", address: {}}}) { totalCount } }"})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Post(search).status, 200u);
  fake_->Hold(false);
  post.join();
  EXPECT_EQ(heavy_answer.status, 200u) << heavy_answer.body;
  const int lowered = LoweredNice();
  platform::concurrency::MutexLock lock(fake_->hold_mu);
  EXPECT_EQ(fake_->search_nice, lowered);
}

// A query that looks ordinary runs on the workers for reads while its reads do ordinary work;
// one whose search matches many goes on from its start on the heavy worker, and the client gets
// the answer of that run alone, the log none of the errors of the run that was dropped.
TEST_F(ServerTest, ReadsThatMatchManyGoOnInTheHeavyLane) {
  const std::string records = "{ entities { id records { id firstName lastName } } } }\"}";
  Answer few = Post(
      R"({"query":"{ search(input: {parameters: {source: \"s\", lastName: \"x\", address: {}}}) )" +
      records);
  EXPECT_EQ(few.status, 200u) << few.body;
  // Unpaged with records, and a page of IDs: ordinary by what they ask for, both.
  Answer crowd = Post(
      R"({"query":"{ a: search(input: {parameters: {source: \"s\", lastName: \"crowd\", address: {}}}) )" +
      records);
  EXPECT_EQ(crowd.status, 200u) << crowd.body;
  EXPECT_EQ(json::parse(crowd.body), json::parse(R"({"data": {"a": {"entities": []}}})"));
  Answer page = Post(
      R"({"query":"{ b: search(input: {parameters: {source: \"s\", lastName: \"crowd\", address: {}}, page: 1, pageSize: 100}) { entities { id } } }"})");
  EXPECT_EQ(page.status, 200u) << page.body;
  EXPECT_EQ(json::parse(page.body), json::parse(R"({"data": {"b": {"entities": []}}})"));
  ExpectCrowdRanHeavy(4);
}

// Over WebSocket a query is charged as over POST: one that looks ordinary (an unpaged search
// among them) is answered by the worker for reads while the heavy worker is held; one whose search
// matches many goes on from its start on the heavy worker, and the client gets the response of that
// run once, the log none of the errors of the run that was dropped.
TEST_F(ServerTest, WebSocketReadsThatMatchManyGoOnInTheHeavyLane) {
  Answer heavy_answer;
  std::thread post;
  HoldHeavyWorker(heavy_answer, post);
  net::io_context ioc;
  auto ws = DialTransportWS(ioc);
  const auto subscribe = [&](const char* id, const char* last_name) {
    WriteMessage(*ws, {{"type", "subscribe"},
                       {"id", id},
                       {"payload",
                        {{"query", std::string("{ search(input: {parameters: {source: \"s\", "
                                               "lastName: \"") +
                                       last_name +
                                       "\", address: {}}}) { totalCount entities { id records { "
                                       "id firstName } } } }"}}}});
  };
  subscribe("few", "x");
  const json none = json::parse(R"({"data":{"search":{"totalCount":0,"entities":[]}}})");
  EXPECT_EQ(ReadMessage(*ws), json({{"id", "few"}, {"type", "next"}, {"payload", none}}));
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"complete","id":"few"})"));

  subscribe("crowd", "crowd");
  fake_->Hold(false);
  post.join();
  EXPECT_EQ(heavy_answer.status, 200u) << heavy_answer.body;
  EXPECT_EQ(ReadMessage(*ws), json({{"id", "crowd"}, {"type", "next"}, {"payload", none}}));
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"complete","id":"crowd"})"));
  ExpectCrowdRanHeavy(2);
}

// Heavy queries of one WebSocket connection wait for the heavy worker as a POST request's would:
// at most 8 of them; the next is refused with an error, the connection stays open.
TEST_F(ServerTest, WebSocketHeavyQueriesWaitWithinTheLanesBounds) {
  Answer held_answer;
  std::thread post;
  HoldHeavyWorker(held_answer, post);
  net::io_context ioc;
  auto ws = DialTransportWS(ioc);
  const std::string heavy = HeavyQuery(5);
  for (int i = 0; i < 9; ++i) {
    WriteMessage(
        *ws, {{"type", "subscribe"}, {"id", std::to_string(i)}, {"payload", {{"query", heavy}}}});
  }
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"error","id":"8","payload":
      [{"message":"too many requests are waiting; try again later"}]})"));
  fake_->Hold(false);
  post.join();
  EXPECT_EQ(held_answer.status, 200u) << held_answer.body;
  for (int i = 0; i < 8; ++i) {
    const json next = ReadMessage(*ws);
    EXPECT_EQ(next["type"], "next");
    EXPECT_EQ(next["id"], std::to_string(i));
    EXPECT_EQ(ReadMessage(*ws), json({{"type", "complete"}, {"id", std::to_string(i)}}));
  }
}

// A query with @defer over WebSocket is metered until its first response is ready. Reads that pass
// the bound before it start the query over on the heavy worker; once the first response is sent,
// the deferred groups follow there, unmetered. Either way each response arrives once.
TEST_F(ServerTest, DeferredQueriesOverWebSocketSendEachResponseOnce) {
  net::io_context ioc;
  auto ws = DialTransportWS(ioc);
  const int lowered = LoweredNice();
  const auto search = [](const char* key, const char* last_name) {
    return std::string(key) + ": search(input: {parameters: {source: \"s\", lastName: \"" +
           last_name + "\", address: {}}}) { totalCount }";
  };
  const json zero = {{"totalCount", 0}};
  struct Case {
    const char* name;
    std::string query;
    int crowd_searches;  // the crowd search's runs
    json first;          // data of the first response
    json deferred;       // data of the deferred one
  } cases[] = {
      {"the deferred group matches many",
       "{ " + search("a", "x") + " ... @defer { " + search("b", "crowd") + " } }",
       1,
       {{"a", zero}, {"b", nullptr}},
       {{"b", zero}}},
      {"the first response matches many",
       "{ " + search("a", "crowd") + " ... @defer { " + search("b", "x") + " } }",
       2,
       {{"a", zero}, {"b", nullptr}},
       {{"b", zero}}},
  };
  for (const Case& c : cases) {
    int before = 0;
    {
      platform::concurrency::MutexLock lock(fake_->hold_mu);
      before = fake_->crowd_searches;
    }
    WriteMessage(*ws, {{"type", "subscribe"}, {"id", c.name}, {"payload", {{"query", c.query}}}});
    const json first = ReadMessage(*ws);
    EXPECT_EQ(first["type"], "next") << c.name;
    EXPECT_EQ(first["payload"]["data"], c.first) << c.name;
    EXPECT_EQ(first["payload"]["hasNext"], true) << c.name;
    const json deferred = ReadMessage(*ws);
    EXPECT_EQ(deferred["type"], "next") << c.name;
    EXPECT_EQ(deferred["payload"]["data"], c.deferred) << c.name;
    EXPECT_EQ(deferred["payload"]["hasNext"], false) << c.name;
    EXPECT_EQ(ReadMessage(*ws), json({{"type", "complete"}, {"id", c.name}})) << c.name;
    platform::concurrency::MutexLock lock(fake_->hold_mu);
    EXPECT_EQ(fake_->crowd_searches - before, c.crowd_searches) << c.name;
    EXPECT_EQ(fake_->crowd_nice, lowered) << c.name;
  }
  platform::concurrency::MutexLock lock(mu_);
  EXPECT_EQ(error_lines_, "");
}

// A request with a hundred faults gets them all, at most the bound of the coercion; the log gets
// the first ten and one line for the rest.
TEST_F(ServerTest, ErrorsOfOneRequestWriteABoundedLog) {
  std::string empties;
  for (int i = 0; i < 60; ++i) empties += i == 0 ? "{}" : ",{}";
  Answer a = Post(
      R"({"query":"mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } }",)"
      R"("variables":{"r":[)" +
      empties + "]}}");
  EXPECT_EQ(a.status, 422u);
  const json errors = json::parse(a.body)["errors"];
  ASSERT_EQ(errors.size(), 101u);
  EXPECT_EQ(errors.back()["message"],
            "Too many errors processing variables, error limit reached. Execution aborted.");
  std::string lines;
  {
    platform::concurrency::MutexLock lock(mu_);
    lines = error_lines_;
  }
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 11) << lines;
  EXPECT_THAT(lines,
              ::testing::EndsWith(
                  "error: input: 91 more errors of this request were not written to the log\n"));
}

TEST_F(ServerTest, SubmissionsRunBelowThePriorityOfReads) {
  const int own = platform::concurrency::CurrentNice();
  const int lowered = LoweredNice();
  EXPECT_EQ(Post(kSubmit).status, 200u);
  EXPECT_EQ(Post(R"({"query":"{ metrics { assemblyStatus { state } } }"})").status, 200u);
  platform::concurrency::MutexLock lock(fake_->hold_mu);
  EXPECT_EQ(fake_->submit_nice, lowered);
  EXPECT_EQ(fake_->status_nice, own);
}

// Room for one request waiting per pool.
class ShortQueueServerTest : public ServerTest {
 protected:
  ShortQueueServerTest() : ServerTest(1) {}
};

TEST_F(ShortQueueServerTest, MutationsWaitingForABulkWorkerAreBounded) {
  Answer held[2];
  std::thread holders[2];
  HoldBulkWorkers(held, holders);

  // Of two more, one waits for a bulk worker and the other finds no room.
  RacingPosts more;
  PostTwice(more, kSubmit);
  const Answer first = FirstAnswer(more);
  EXPECT_EQ(first.status, 503u);
  EXPECT_THAT(first.body, ::testing::HasSubstr("too many requests are waiting"));
  fake_->Hold(false);
  for (auto& t : holders) t.join();
  const std::vector<Answer> answers = JoinedAnswers(more);
  for (const Answer& a : held) EXPECT_EQ(a.status, 200u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 200u);
  EXPECT_EQ(answers[1].body, R"({"data":{"submit":{"recordsAdded":1}}})");
}

// Room for one request waiting per pool; bodies over 300 bytes are prepared by the bulk workers.
class LargeBodyServerTest : public ServerTest {
 protected:
  LargeBodyServerTest() : ServerTest(1, 300) {}
};

TEST_F(LargeBodyServerTest, LargeBodiesWaitForTheBulkWorkersAndRunOnThePoolOfTheirKind) {
  Answer held[2];
  std::thread holders[2];
  HoldBulkWorkers(held, holders);

  // Every bulk worker is held: of two large reads, one waits in their queue, the other finds no
  // room, while a small read is answered by the worker.
  const std::string search =
      R"({"query":"{ search(input: {parameters: {source: \"s\", lastName: \"x\", address: {}}}) { totalCount } }")";
  const std::string large_search = search + std::string(400, ' ') + "}";
  RacingPosts large;
  PostTwice(large, large_search);
  const Answer first = FirstAnswer(large);
  EXPECT_EQ(first.status, 503u);
  EXPECT_THAT(first.body, ::testing::HasSubstr("too many requests are waiting"));
  const std::string search_answer = R"({"data":{"search":{"totalCount":0}}})";
  EXPECT_EQ(Post(search + "}").body, search_answer);

  fake_->Hold(false);
  for (auto& t : holders) t.join();
  const std::vector<Answer> answers = JoinedAnswers(large);
  for (const Answer& a : held) EXPECT_EQ(a.status, 200u);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].status, 200u);
  EXPECT_EQ(answers[1].body, search_answer);
  // A large mutation is prepared and run by the bulk workers.
  std::string large_submit = kSubmit;
  large_submit.insert(1, 400, ' ');
  EXPECT_EQ(Post(large_submit).body, R"({"data":{"submit":{"recordsAdded":1}}})");
}

TEST_F(ServerTest, ResponsesOfAClientThatReadsLateArriveWholeAndInOrder) {
  // Far more response bytes than the socket buffers hold: the workers write what the socket
  // takes, the rest waits until the client reads.
  constexpr int kRequests = 250;
  const std::string body =
      R"({"query":"{ __schema { types { name description fields { name description args { name description } } } } }"})";
  std::string raw;
  for (int i = 0; i < kRequests; ++i) {
    raw += "POST /graphql HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n";
    raw += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.open(tcp::v4());
  socket.set_option(net::socket_base::receive_buffer_size(4096));
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server_->Port()));
  net::write(socket, net::buffer(raw));

  beast::flat_buffer buffer;
  std::string first;
  size_t bytes = 0;
  for (int i = 0; i < kRequests; ++i) {
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    ASSERT_EQ(res.result_int(), 200u) << i;
    if (i == 0) first = res.body();
    EXPECT_EQ(res.body(), first) << i;
    bytes += res.body().size();
  }
  EXPECT_NE(first.find("\"__schema\""), std::string::npos);
  EXPECT_GT(bytes, size_t{4} << 20);
}

TEST_F(ServerTest, MalformedBodiesAreRefusedClearly) {
  struct Case {
    std::string body;
    unsigned status;
    std::string message_part;
  } cases[] = {
      {"{not json", 400, "json request body could not be decoded"},
      {std::string(70, '[') + std::string(70, ']'), 400, "exceeded max depth"},
      {"{\"query\":\"{ metrics { __typename } }\",\"variables\":{\"v\":\"\xff\"}}", 400,
       "json request body could not be decoded"},
      {"{\"query\":5}", 400, "\\\"query\\\" must be a string"},
      {"{\"query\":\"" + std::string(5000, ' ') + "\"}", 413,
       "request body larger than 4096 bytes"},
      {"{\"query\":\"{ nope }\"}", 422, "Cannot query field"},
      {"{\"query\":\"subscription { entityEvents { type } }\"}", 400, "WebSocket only"},
  };
  for (const Case& c : cases) {
    Answer a = Post(c.body);
    EXPECT_EQ(a.status, c.status) << c.body.substr(0, 40);
    EXPECT_NE(a.body.find(c.message_part), std::string::npos) << a.body;
  }
  platform::concurrency::MutexLock lock(mu_);
  EXPECT_NE(error_lines_.find("error: input:1:3: Cannot query field"), std::string::npos);
}

TEST_F(ServerTest, DeferredFieldsArriveInTheOnePostResponse) {
  Post(kSubmit);
  ASSERT_TRUE(fake_->Drain(platform::context::Context::Background()));
  Answer a = Post(
      R"({"query":"{ entityByRecord(input: {id: \"a\"}) { entity { id ... @defer { records { id } } } } }"})");
  EXPECT_EQ(a.body,
            R"({"data":{"entityByRecord":{"entity":{"id":"entity-1","records":[{"id":"a"}]}}}})");
}

TEST_F(ServerTest, TransportWSDeliversEntityEvents) {
  net::io_context ioc;
  auto ws = Dial(ioc, "graphql-transport-ws", "http://localhost:8080");
  WriteMessage(*ws, {{"type", "connection_init"}});
  EXPECT_EQ(ReadMessage(*ws)["type"], "connection_ack");
  WriteMessage(*ws, {{"type", "ping"}});
  EXPECT_EQ(ReadMessage(*ws)["type"], "pong");
  WriteMessage(*ws,
               {{"type", "subscribe"},
                {"id", "1"},
                {"payload",
                 {{"query", "subscription { entityEvents { type data { entities { id } } } }"}}}});
  // The subscription is registered once the operation's task has started.
  for (int i = 0; i < 6000 && events_->Size() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Post(kSubmit);
  json next = ReadMessage(*ws);
  EXPECT_EQ(next, json::parse(R"({"type":"next","id":"1","payload":{"data":{"entityEvents":
      {"type":"CREATE","data":{"entities":[{"id":"entity-1"}]}}}}})"));
  WriteMessage(*ws, {{"type", "subscribe"}, {"id", "2"}, {"payload", {{"query", "{ nope }"}}}});
  json error = ReadMessage(*ws);
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["id"], "2");
  WriteMessage(*ws, {{"type", "complete"}, {"id", "1"}});
  WriteMessage(*ws, {{"type", "subscribe"},
                     {"id", "3"},
                     {"payload", {{"query", "{ metrics { assemblyStatus { state } } }"}}}});
  json q = ReadMessage(*ws);
  while (q["id"] != "3") q = ReadMessage(*ws);  // the completion of 1 may come first
  EXPECT_EQ(q["payload"]["data"]["metrics"]["assemblyStatus"]["state"], "READY");
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"complete","id":"3"})"));
}

TEST_F(ServerTest, GraphQLWSAcknowledgesKeepsAliveAndStops) {
  net::io_context ioc;
  auto ws = Dial(ioc, "graphql-ws");
  WriteMessage(*ws, {{"type", "connection_init"}, {"payload", json::object()}});
  EXPECT_EQ(ReadMessage(*ws)["type"], "connection_ack");
  EXPECT_EQ(ReadMessage(*ws)["type"], "ka");
  WriteMessage(*ws, {{"type", "start"},
                     {"id", "s"},
                     {"payload", {{"query", "subscription { entityEvents { type } }"}}}});
  for (int i = 0; i < 6000 && events_->Size() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Post(kSubmit);
  EXPECT_EQ(
      ReadMessage(*ws),
      json::parse(
          R"({"type":"data","id":"s","payload":{"data":{"entityEvents":{"type":"CREATE"}}}})"));
  WriteMessage(*ws, {{"type", "stop"}, {"id", "s"}});
  EXPECT_EQ(ReadMessage(*ws), json::parse(R"({"type":"complete","id":"s"})"));
}

// The messages up to the "complete" of id, as (type, id) pairs and payloads, less keep-alives.
struct Messages {
  std::vector<std::pair<std::string, std::string>> kinds;
  std::vector<json> payloads;
};

Messages ReadUntilComplete(websocket::stream<tcp::socket>& ws, const std::string& id) {
  Messages read;
  while (read.kinds.empty() ||
         read.kinds.back() != std::pair<std::string, std::string>("complete", id)) {
    beast::flat_buffer buffer;
    ws.read(buffer);
    json m = json::parse(beast::buffers_to_string(buffer.data()));
    if (m["type"] == "ka") continue;
    read.kinds.emplace_back(m["type"], m.value("id", ""));
    read.payloads.push_back(m.value("payload", json()));
  }
  return read;
}

// A client stops operation x while its task still runs and starts another x: the stopped run's
// end touches neither the new run's registration nor its messages, so the new x is answered, then
// completed once. The stopped run is held on the heavy worker (a heavy query, y, waits behind
// it, so that its answer tells when the stopped run has ended) and the new one on the worker for
// reads, each let go in turn. graphql-ws completes the stopped run at the stop (a client of it
// uses the id again after that "complete").
TEST_F(ServerTest, AnIdUsedAgainAfterAStopNamesTheNewOperationAlone) {
  const std::string search8 =
      R"({ search(input: {parameters: {source: "s", address: {}}, page: 1, pageSize: 8}) { totalCount } })";
  const std::string status = "{ metrics { assemblyStatus { state } } }";
  using Kinds = std::vector<std::pair<std::string, std::string>>;
  for (const char* name : {"graphql-transport-ws", "graphql-ws"}) {
    SCOPED_TRACE(name);
    const std::string protocol = name;
    const bool transport_ws = protocol == "graphql-transport-ws";
    const std::string start = transport_ws ? "subscribe" : "start";
    const std::string stop = transport_ws ? "complete" : "stop";
    const std::string next = transport_ws ? "next" : "data";
    net::io_context ioc;
    auto ws = Dial(ioc, protocol.c_str());
    WriteMessage(*ws, {{"type", "connection_init"}});
    EXPECT_EQ(ReadMessage(*ws)["type"], "connection_ack");
    auto send = [&](const std::string& type, const std::string& id, const std::string& query) {
      json m = {{"type", type}, {"id", id}};
      if (!query.empty()) m["payload"] = {{"query", query}};
      WriteMessage(*ws, m);
    };
    fake_->Hold(true);
    fake_->Hold(true, HoldingDispatcher::kEights);
    send(start, "x", HeavyQuery(7));
    fake_->AwaitHeld(1);
    send(start, "y", HeavyQuery(5));
    send(stop, "x", "");
    send(start, "q", status);
    Messages at_stop = ReadUntilComplete(*ws, "q");
    Kinds completed_at_stop;
    if (!transport_ws) completed_at_stop.emplace_back("complete", "x");
    completed_at_stop.insert(completed_at_stop.end(), {{next, "q"}, {"complete", "q"}});
    EXPECT_EQ(at_stop.kinds, completed_at_stop);

    send(start, "x", search8);
    fake_->AwaitHeld(1, HoldingDispatcher::kEights);
    fake_->Hold(false);  // the stopped x ends, then y runs
    EXPECT_EQ(ReadUntilComplete(*ws, "y").kinds, (Kinds{{next, "y"}, {"complete", "y"}}));

    fake_->Hold(false, HoldingDispatcher::kEights);
    send(start, "z", status);
    Messages rest = ReadUntilComplete(*ws, "z");
    EXPECT_EQ(rest.kinds, (Kinds{{next, "x"}, {"complete", "x"}, {next, "z"}, {"complete", "z"}}));
    EXPECT_EQ(rest.payloads.front(), json::parse(R"({"data":{"search":{"totalCount":0}}})"));
  }
}

TEST_F(ServerTest, UpgradesAreRefusedForForeignOriginsAndClosedWithoutInit) {
  net::io_context ioc;
  try {
    Dial(ioc, "graphql-transport-ws", "http://LOCALHOST:3000");
    ADD_FAILURE() << "upgrade from a foreign origin accepted";
  } catch (const beast::system_error& e) {
    EXPECT_EQ(e.code(), websocket::error::upgrade_declined);
  }
  auto ws = Dial(ioc, "graphql-transport-ws", "http://[::1]:3000");
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws->read(buffer, ec);  // nothing is sent until the server gives up waiting for connection_init
  EXPECT_EQ(ec, websocket::error::closed);
  EXPECT_EQ(ws->reason().code, 4408);
  EXPECT_EQ(std::string(ws->reason().reason.data(), ws->reason().reason.size()),
            "Connection initialisation timeout");
}

// A root whose subscriptions end as the entity stream ends a slow one.
class TooSlowRoot : public server::graph::Resolver, public gen::SubscriptionResolver {
 public:
  using server::graph::Resolver::Resolver;
  gen::SubscriptionResolver& Subscription() override { return *this; }
  std::shared_ptr<gen::EntityEventQueue> EntityEvents(const gen::Context&) override {
    struct Queue : gen::EntityEventQueue {
      std::optional<gen::Ref<gen::model::EntityEvent>> Receive(const gen::Context&) override {
        throw platform::errors::Error(std::string(stream::kTooSlowMessage));
      }
    };
    return std::make_shared<Queue>();
  }
};

TEST(SlowSubscriber, ClosedSubscriptionReachesTheClientAsAnError) {
  auto events = stream::NewEntityStreamSubscription();
  auto fake = std::make_shared<server::testing::FakeDispatcher>(events);
  gen::Config config;
  config.Resolvers = std::make_shared<TooSlowRoot>(fake, events);
  Options options;
  options.error_output = [](std::string_view) {};
  Server server(gen::NewExecutableSchema(std::move(config)), options);
  server.Start();
  net::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.Port()));
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
    req.set(http::field::sec_websocket_protocol, "graphql-transport-ws");
  }));
  ws.handshake("localhost", "/graphql");
  auto write = [&](const json& m) { ws.write(net::buffer(m.dump())); };
  auto read = [&] {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  };
  write({{"type", "connection_init"}});
  EXPECT_EQ(read()["type"], "connection_ack");
  const json subscribe = {{"type", "subscribe"},
                          {"id", "1"},
                          {"payload", {{"query", "subscription { entityEvents { type } }"}}}};
  for (int attempt = 0; attempt < 2; ++attempt) {  // the client may subscribe again
    write(subscribe);
    json m = read();
    EXPECT_EQ(m["type"], "error");
    EXPECT_EQ(m["id"], "1");
    EXPECT_EQ(m["payload"][0]["message"], stream::kTooSlowMessage);
  }
}

// A stop that begins while a request runs on a worker lets the request answer and end, and is
// done as soon as it has: the I/O threads stay for what the worker hands back to the connection.
TEST_F(ServerTest, StopWhileARequestRunsIsDoneOnceItIsAnswered) {
  platform::testing::LogLines log;
  Answer submitted;
  auto [in_time, ctx_ended] = StopWhileASubmissionRuns([](auto&) {}, submitted);
  EXPECT_EQ(submitted.status, 200u);
  EXPECT_EQ(submitted.body, R"({"data":{"submit":{"recordsAdded":1}}})");
  EXPECT_TRUE(in_time);
  EXPECT_FALSE(ctx_ended);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

// When the stop's time ends while a request runs (here its context is cancelled), the stop says
// what still ran, and still lets the request answer before its threads end.
TEST_F(ServerTest, StopWhoseTimeEndsWhileARequestRunsSaysWhatRan) {
  platform::testing::LogLines log;
  Answer submitted;
  auto [in_time, ctx_ended] = StopWhileASubmissionRuns(
      [&](platform::context::CancelFunc& cancel) {
        cancel();
        log.Await(
            R"({"level":"warn","requests":1,"websocket_operations":0,"message":"the stop's time )"
            R"(ran out while requests were running; waiting for them to end"})"
            "\n");
      },
      submitted);
  EXPECT_EQ(submitted.status, 200u);
  EXPECT_FALSE(in_time);
  EXPECT_TRUE(ctx_ended);
}

TEST_F(ServerTest, StopClosesSocketsAndLetsRequestsFinish) {
  net::io_context ioc;
  auto ws = Dial(ioc, "graphql-transport-ws");
  WriteMessage(*ws, {{"type", "connection_init"}});
  ReadMessage(*ws);
  auto [ctx, cancel] = platform::context::WithTimeout(platform::context::Context::Background(),
                                                      std::chrono::seconds(5));
  server_->Stop(ctx);
  beast::flat_buffer buffer;
  beast::error_code ec;
  ws->read(buffer, ec);
  EXPECT_EQ(ws->reason().code, websocket::close_code::going_away);
}

}  // namespace
}  // namespace server::transport

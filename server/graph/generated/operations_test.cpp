/*
 * Runs whole operations through the harness and compares the responses a client would get, for
 * deferred fragments, subscriptions, introspection and parallel execution. A test sets the
 * resolver functions or the event queue its query needs, then either collects the parsed responses
 * with Run or draws them one at a time from the handler of Start. What a stream will deliver is
 * settled before the first response is drawn: no test pushes events from another thread, so a
 * queue left open and empty would block the test. Expected data is written out as JSON, so a
 * change to the encoding or to an error message shows up here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "server/graph/generated/fake_resolvers_test.h"

namespace server::graph::generated {
namespace {

using nlohmann::json;
using testing::FakeQueue;
using testing::Harness;

// Wraps the entity in the output object of the `entity` query. This is why data and paths below
// name "entity" twice: once for the query field and once for the member of its output.
Ref<model::EntityOutput> Found(Ref<model::Entity> e) {
  auto out = std::make_shared<model::EntityOutput>();
  out->Entity = std::move(e);
  return out;
}

// Deferring matters only for fields that need a resolver. `score` is read straight from the
// entity, so it comes with the first response although its fragment is deferred, and the label
// "plain" never appears. `recordInsights` is null at first and follows in a payload of its own.
TEST(DeferTest, DeferredResolverFieldsArriveInALaterPayload) {
  Harness h;
  h.root().entity = [](dispatcher::EntityInput) {
    // The outermost braces are the list and the next ones a record, so the entity has one record,
    // which the deferred `count` reports as 1.
    return Found(testing::MakeEntity("e1", {{{"id", "r1"}, {"source", "s"}}}));
  };
  auto responses = h.Run(R"({ entity(input: {id: "e1"}) { entity { id
      ... @defer(label: "plain") { score }
      ... @defer(label: "ins") { recordInsights { count } } } } })");
  ASSERT_EQ(responses.size(), 2u) << responses[0].dump();
  EXPECT_EQ(responses[0]["data"],
            json::parse(R"({"entity":{"entity":{"id":"e1","score":0.5,"recordInsights":null}}})"));
  EXPECT_EQ(responses[0]["hasNext"], true);
  EXPECT_EQ(responses[1]["label"], "ins");
  // The path names the object that the deferred data belongs to, not the deferred field itself.
  EXPECT_EQ(responses[1]["path"], json::parse(R"(["entity","entity"])"));
  EXPECT_EQ(responses[1]["data"], json::parse(R"({"recordInsights":{"count":1}})"));
  // False on the last payload tells the client that nothing more follows.
  EXPECT_EQ(responses[1]["hasNext"], false);

  // Without deferred fragments there is one response and no hasNext member.
  responses = h.Run(R"({ entity(input: {id: "e1"}) { entity { id } } })");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_FALSE(responses[0].contains("hasNext"));
}

// Two deferred fragments without labels on one object give two responses in all, the initial one
// and one payload with the fields of both, rather than three.
TEST(DeferTest, UnlabeledFragmentsShareOneGroupWhosePayloadHasNoLabel) {
  Harness h;
  h.root().entity = [](dispatcher::EntityInput) {
    return Found(testing::MakeEntity("e1", {{{"id", "r1"}, {"source", "s"}}}));
  };
  // Uses Start instead of Run because the exact text is compared below, and parsing would lose the
  // order of the members.
  ResponseHandler handler =
      h.Start(R"({ entity(input: {id: "e1"}) { entity { id ... @defer { records { id } }
          ... @defer { recordInsights { count } } } } })",
              json::object(), Context::Background());
  std::vector<std::string> texts;
  while (auto r = handler(Context::Background())) texts.push_back(EncodeResponse(*r));
  ASSERT_EQ(texts.size(), 2u);
  // Fixes the order within the payload: the fields as they were selected, then the path and
  // hasNext, with no label member at all.
  EXPECT_EQ(texts[1], R"({"data":{"records":[{"id":"r1"}],"recordInsights":{"count":1}},)"
                      R"("path":["entity","entity"],"hasNext":false})");
}

// `hits` may not be null, so a null there makes the entity around it null. The deferred group then
// has no object to attach to, and the client must not be told to wait for it.
TEST(DeferTest, GroupOfAnInvalidObjectIsDropped) {
  Harness h;
  h.root().entity = [](dispatcher::EntityInput) {
    // Copies the finished entity so that one member can be cleared before it is handed out.
    auto e = std::make_shared<model::Entity>(*testing::MakeEntity("e1"));
    e->Hits = nullptr;
    return Found(e);
  };
  auto responses = h.Run(R"({ entity(input: {id: "e1"}) { entity { hits
      ... @defer(label: "ins") { recordInsights { count } } } } })");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_EQ(responses[0]["data"], json::parse(R"({"entity":{"entity":null}})"));
  // With its only group dropped, the response looks like that of a query without deferred
  // fragments.
  EXPECT_FALSE(responses[0].contains("hasNext"));
}

// Type and timestamp are stored as plain text without a check, so a test can send a type that the
// resolver will refuse.
std::shared_ptr<model::EntityEvent> Event(std::string type, std::string timestamp) {
  auto e = std::make_shared<model::EntityEvent>();
  e->Type = std::move(type);
  e->Timestamp = std::move(timestamp);
  model::EntityEventData data;
  // The members are given by position: the ID, the record IDs, the obsolete record IDs and a
  // pointer left null.
  data.Entities.push_back({"e1", {"r1", "r2"}, {}, nullptr});
  data.ObsoleteEntities.push_back({"e0", {}, {}, nullptr});
  e->Data = data;
  return e;
}

// The query names a stream, but @skip takes it out, which leaves none to subscribe to. The answer
// is one response with an error and null data.
TEST(SubscriptionTest, MustSubscribeToExactlyOneStream) {
  Harness h;
  // A queue is supplied so that the error can only come from the empty selection, not from a
  // missing queue.
  h.root().events = std::make_shared<FakeQueue>();
  auto responses = h.Run(R"(subscription { entityEvents @skip(if: true) { type } })");
  ASSERT_EQ(responses.size(), 1u);
  EXPECT_TRUE(responses[0]["data"].is_null());
  ASSERT_EQ(responses[0]["errors"].size(), 1u);
  EXPECT_EQ(responses[0]["errors"][0]["message"], "must subscribe to exactly one stream");
}

// Four items go in and four responses come out: an event that fails is answered with its errors,
// and the stream goes on to the next one.
TEST(SubscriptionTest, StreamsEachEventUnderTheResponseNameUntilTheQueueCloses) {
  Harness h;
  auto queue = std::make_shared<FakeQueue>();
  h.root().events = queue;
  queue->Push(Event("MERGE", "2024-03-01T10:15:30.5+01:00"));
  queue->Push(Event("RENAME", "2024-03-01T10:15:30Z"));
  // A null item stands for an event without content, not for the end of the stream; it is answered
  // with an error in the third response.
  queue->Push(nullptr);
  queue->Push(Event("DELETE", "2024-03-01T10:15:31Z"));
  // Closing before the run lets it end after the fourth response. With the queue open, the next
  // Receive would wait for ever, as nothing else pushes.
  queue->Close();
  auto responses = h.Run(R"(subscription { ev: entityEvents { type timestamp
      data { entities { id recordIDs obsoleteRecordIDs } obsoleteEntities { id } } } })");
  ASSERT_EQ(responses.size(), 4u);
  // The time keeps its half second and its +01:00 offset, and the data stands under the alias
  // `ev`, not under the field's name.
  EXPECT_EQ(responses[0]["data"], json::parse(R"({"ev":{"type":"MERGE",
      "timestamp":"2024-03-01T10:15:30.5+01:00",
      "data":{"entities":[{"id":"e1","recordIDs":["r1","r2"],"obsoleteRecordIDs":[]}],
              "obsoleteEntities":[{"id":"e0"}]}}})"));
  EXPECT_TRUE(responses[1]["data"].is_null());
  EXPECT_EQ(responses[1]["errors"][0]["message"], "invalid type received from server: RENAME");
  // Error paths use the alias as well, followed by the field that failed inside the event.
  EXPECT_EQ(responses[1]["errors"][0]["path"], json::parse(R"(["ev","type"])"));
  EXPECT_EQ(responses[2]["errors"][0]["message"],
            "the requested element is null which the schema does not allow");
  EXPECT_EQ(responses[3]["data"]["ev"]["type"], "DELETE");
  EXPECT_FALSE(responses[3].contains("errors"));
}

// A queue that hands out one event with the responses shared by the event's subscriptions.
class SharedQueue : public EntityEventQueue {
 public:
  SharedQueue(Ref<model::EntityEvent> event, std::shared_ptr<EventResponses> responses)
      : event_(std::move(event)), responses_(std::move(responses)) {}
  // Gives the event to the first call and nullopt to later ones, so the stream ends by itself
  // without a Close.
  std::optional<Ref<model::EntityEvent>> Receive(const Context&) override {
    if (taken_) return std::nullopt;
    taken_ = true;
    return event_;
  }
  // Goes through Receive so that both ways of reading share the taken_ flag and the event is given
  // out only once. FakeQueue leaves this method to the base class.
  std::optional<ReceivedEvent> ReceiveShared(const Context& ctx) override {
    std::optional<Ref<model::EntityEvent>> e = Receive(ctx);
    if (!e) return std::nullopt;
    return ReceivedEvent{*e, responses_};
  }

 private:
  const Ref<model::EntityEvent> event_;
  const std::shared_ptr<EventResponses> responses_;
  bool taken_ = false;
};

// Subscriptions selecting alike (document, variables) answer one event with the response the first
// of them made: the second one here is handed another event with the same shared responses, and
// answers the first one's text. Other variables make a response of their own.
TEST(SubscriptionTest, SubscriptionsSelectingAlikeShareTheResponseToAnEvent) {
  // The variable decides whether `timestamp` is selected, so one document can ask for two
  // different responses.
  const std::string query =
      "subscription($t: Boolean!) { entityEvents { type timestamp @include(if: $t) } }";
  // Made outside the loop because it is the only thing the subscribers have in common: each gets
  // its own harness, schema and queue.
  auto shared = std::make_shared<EventResponses>();
  struct Subscriber {
    std::string type;
    json variables;
    std::string expected;
  };
  // The order matters. The first subscriber makes the response for t = true, and the second gets
  // that text, with "MERGE", though its own event says "DELETE". The third has t = false, finds no
  // response to share and answers from its own event.
  const std::vector<Subscriber> subscribers = {
      {"MERGE",
       {{"t", true}},
       R"({"data":{"entityEvents":{"type":"MERGE","timestamp":"2024-03-01T10:15:30Z"}}})"},
      {"DELETE",
       {{"t", true}},
       R"({"data":{"entityEvents":{"type":"MERGE","timestamp":"2024-03-01T10:15:30Z"}}})"},
      {"DELETE", {{"t", false}}, R"({"data":{"entityEvents":{"type":"DELETE"}}})"},
  };
  for (const Subscriber& s : subscribers) {
    SCOPED_TRACE(s.variables.dump() + " " + s.type);
    Harness h;
    h.root().events = std::make_shared<SharedQueue>(Event(s.type, "2024-03-01T10:15:30Z"), shared);
    ResponseHandler handler = h.Start(query, s.variables, Context::Background());
    std::optional<Response> r = handler(Context::Background());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(EncodeResponse(*r), s.expected);
    // Sharing a response must not change how the stream ends: after its one event the queue is
    // exhausted.
    EXPECT_FALSE(handler(Context::Background()).has_value());
  }
  // Three subscribers with two different sets of variables leave two responses stored.
  EXPECT_EQ(shared->Size(), 2u);
}

// A stream that cannot start answers one response with its errors at the root field and no data.
TEST(SubscriptionTest, AStreamThatCannotStartAnswersItsErrorsAtTheField) {
  // Replaces only the start of the stream, so that it can throw or return a null queue, which the
  // plain `events` member cannot do by throwing.
  struct FailingRoot : testing::FakeRoot {
    std::function<std::shared_ptr<EntityEventQueue>()> start;
    std::shared_ptr<EntityEventQueue> EntityEvents(const Context&) override { return start(); }
  };
  using Start = std::function<std::shared_ptr<EntityEventQueue>()>;
  struct Case {
    std::string name;
    Start start;
    std::string message;
    json path;
  };
  // The kind of error decides what the client reads. A platform error keeps its message, while a
  // std::runtime_error is answered as "internal system error" and its text "boom" is not shown.
  const std::vector<Case> cases = {
      {"error",
       []() -> std::shared_ptr<EntityEventQueue> { throw platform::errors::Error("no stream"); },
       "no stream", json::parse(R"(["events"])")},
      {"no queue", [] { return std::shared_ptr<EntityEventQueue>(); }, "must not be null",
       json::parse(R"(["events"])")},
      {"fault", []() -> std::shared_ptr<EntityEventQueue> { throw std::runtime_error("boom"); },
       "internal system error", json::parse(R"(["events"])")},
      {"error of the fault type",
       []() -> std::shared_ptr<EntityEventQueue> {
         // A platform error too, but made from the fault type, so its message is replaced just as
         // for a foreign exception.
         throw platform::graphql::execution::Fault().New("broken invariant");
       },
       "internal system error", json::parse(R"(["events"])")},
      {"errors with their own path",
       []() -> std::shared_ptr<EntityEventQueue> {
         // An error that brings its own path keeps it instead of getting the root field's. Its
         // locations are empty, and the field's position is filled in, as the check at the end of
         // the loop shows.
         throw platform::graphql::language::RequestError(
             std::vector<platform::graphql::language::GraphQLError>{
                 {"first", {}, {"events", "x"}, nullptr}});
       },
       "first", json::parse(R"(["events","x"])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto root = std::make_shared<FailingRoot>();
    root->start = c.start;
    // Puts the failing root in place of the harness's own before Run builds the schema.
    h.config().Resolvers = root;
    auto responses = h.Run("subscription { events: entityEvents { type } }");
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_TRUE(responses[0]["data"].is_null());
    ASSERT_EQ(responses[0]["errors"].size(), 1u) << responses[0].dump();
    EXPECT_EQ(responses[0]["errors"][0]["message"], c.message);
    EXPECT_EQ(responses[0]["errors"][0]["path"], c.path);
    // "subscription { " is 15 characters long, so the field starts at column 16; it is the alias
    // that is located, not the name after it.
    EXPECT_EQ(responses[0]["errors"][0]["locations"], json::parse(R"([{"line":1,"column":16}])"));
  }
}

// The queue is open and empty, so only the cancelled context can end the stream. It ends without a
// response, not with an error.
TEST(SubscriptionTest, EndsWhenTheClientGoes) {
  Harness h;
  h.root().events = std::make_shared<FakeQueue>();
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  ResponseHandler handler = h.Start("subscription { entityEvents { type } }", json::object(), ctx);
  // Comes before the first call of the handler, so the queue finds the context done and does not
  // start to wait.
  cancel();
  EXPECT_FALSE(handler(ctx).has_value());
}

TEST(IntrospectionTest, ServesTheSchemaWithItsDescriptionsButNotTheBindingDirectives) {
  Harness h;
  json r = h.RunOne(R"({ __type(name: "Entity") { description fields { name } }
      __schema { directives { name } } })");
  EXPECT_EQ(r["data"]["__type"]["description"],
            "The real-world object that holds all records belonging to it.");
  // Counts the fields of the type, so adding a field to Entity or removing one means changing this
  // number.
  EXPECT_EQ(r["data"]["__type"]["fields"].size(), 10u);
  std::vector<std::string> directives;
  for (const auto& d : r["data"]["__schema"]["directives"]) directives.push_back(d["name"]);
  EXPECT_NE(std::find(directives.begin(), directives.end(), "hasPrivilege"), directives.end());
  EXPECT_NE(std::find(directives.begin(), directives.end(), "defer"), directives.end());
}

// Resolvers may finish in any order on several workers, but each result has to land in its own
// place. Twelve entities of five records give 60 records, along with nested insights and aliased
// metrics, to be put together.
TEST(ConcurrencyTest, ResultsEqualASequentialRun) {
  Harness h;
  auto search = std::make_shared<model::SearchOutput>();
  for (int i = 0; i < 12; ++i) {
    std::vector<json> records;
    for (int j = 0; j < 5; ++j) {
      // IDs such as "r3-4" are unique across the entities, so a record that ends up under the
      // wrong entity makes the comparison fail.
      records.push_back({{"id", "r" + std::to_string(i) + "-" + std::to_string(j)},
                         {"source", "s"},
                         {"address", {{"city", "c" + std::to_string(j)}}}});
    }
    search->Entities.push_back(testing::MakeEntity("e" + std::to_string(i), records));
  }
  search->TotalCount = 12;
  // Both runs get the same output object, so a difference between them can only come from the
  // execution.
  h.root().search = [search](model::SearchInput) { return search; };
  h.root().assembly_status = [] {
    auto s = std::make_shared<dispatcher::AssemblyStatusOutput>();
    s->State = dispatcher::AssemblyState::kInProgress;
    return s;
  };
  h.root().values = [](std::string f) { return RecordInsightsResolver::ValueList{json(f)}; };
  const std::string query = R"({
      search(input: {parameters: {source: "s", address: {}}}) { totalCount entities { id
        records { id address { city } }
        recordInsights { count group(fields: ["a"]) { count values(field: "v") } }
        edgeInsights { count matrix { a b } } } }
      metrics { a: assemblyStatus { state estimatedTimeRemaining } b: assemblyStatus { state } } })";
  // Zero workers give the sequential run that serves as the reference; at(0) throws if there was
  // no response at all.
  json sequential = h.Run(query, json::object(), Context::Background(), 0).at(0);
  json parallel = h.Run(query, json::object(), Context::Background(), 8).at(0);
  // Checked on its own because two runs that fail in the same way would also compare equal.
  EXPECT_FALSE(sequential.contains("errors")) << sequential.dump();
  EXPECT_EQ(parallel, sequential);
  EXPECT_EQ(sequential["data"]["search"]["entities"].size(), 12u);
  // The two aliases of `assemblyStatus` keep their own selections: `a` has the unset remaining
  // time as null, and `b` leaves it out.
  EXPECT_EQ(
      sequential["data"]["metrics"],
      json::parse(
          R"({"a":{"state":"IN_PROGRESS","estimatedTimeRemaining":null},"b":{"state":"IN_PROGRESS"}})"));
}

}  // namespace
}  // namespace server::graph::generated

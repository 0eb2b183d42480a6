// The resolvers run through the executable schema over the test dispatcher, as a transport runs
// them.
#include "server/graph/resolver.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/concurrency/mutex.h"
#include "platform/graphql/execution/operation.h"
#include "platform/graphql/graphql.h"
#include "server/graph/generated/executable_schema.h"
#include "server/graph/generated/response.h"
#include "server/testing/fake_dispatcher.h"

namespace server::graph {
namespace {

using nlohmann::json;
using platform::context::Context;
namespace execution = platform::graphql::execution;
namespace api = ::plugin_api;

// Wires one stream into both the fake dispatcher and the resolvers, so events written to it reach
// the subscriptions under test. Queries go through parsing, execution and encoding, and the tests
// then look at either the JSON answer or the last input the fake recorded.
class ResolverTest : public ::testing::Test {
 protected:
  ResolverTest()
      : events_(stream::NewEntityStreamSubscription()),
        fake_(std::make_shared<server::testing::FakeDispatcher>(events_)) {
    gen::Config config;
    config.Resolvers = std::make_shared<Resolver>(fake_, events_);
    // Lets each privilege check pass by going straight to the next step, so results depend on the
    // resolvers alone.
    config.Directives.HasPrivilege = [](const gen::Context& ctx, const std::any*,
                                        const gen::NextStep& next,
                                        const std::string&) { return next(ctx); };
    schema_ = gen::NewExecutableSchema(std::move(config));
  }

  // Prepares the operation and returns its handler without fetching a response. Each call of the
  // handler gives one response, which lets a subscription be read step by step.
  gen::ResponseHandler Start(const std::string& query, const Context& ctx,
                             const json& variables = nullptr) {
    auto p = platform::graphql::Prepare(schema_->Schema(), {query, "", variables});
    EXPECT_TRUE(p.errors.empty()) << (p.errors.empty() ? "" : p.errors[0].message);
    return schema_->Exec(execution::WithOperationContext(ctx, p.operation));
  }

  // For operations with a single response: it calls the handler once and dereferences the result
  // unchecked. Parsing the encoded text means the tests compare what a client would receive.
  json Run(const std::string& query, const json& variables = nullptr) {
    auto next = Start(query, Context::Background(), variables);
    auto r = next(Context::Background());
    return json::parse(gen::EncodeResponse(*r));
  }

  // Must stay declared before fake_, which is constructed from it.
  std::shared_ptr<stream::EntityStreamSubscription> events_;
  std::shared_ptr<server::testing::FakeDispatcher> fake_;
  std::shared_ptr<gen::ExecutableSchema> schema_;
};

// Joins the names of the flags that are true, in the order of the add calls and not of the
// selection, so expected strings must use that order: `s: score h: hitScore` gives
// "hitScore,score". An absent flag fails the test, since each one has to be set to true or false.
std::string Flags(const api::Features& f) {
  std::string out;
  auto add = [&](const char* name, const std::optional<bool>& v) {
    EXPECT_TRUE(v.has_value()) << name << " left absent";
    if (v.value_or(false)) out += std::string(out.empty() ? "" : ",") + name;
  };
  add("consistency", f.EntityConsistency);
  add("duplicates", f.EntityDuplicates);
  add("edges", f.EntityEdges);
  add("hits", f.EntityHits);
  add("hitScore", f.EntityHitScore);
  add("records", f.EntityRecords);
  add("score", f.EntityScore);
  return out;
}

// Covers the ways a selection can name a field: aliases, inline and named fragments, nested
// insights and skipped fields. A field under `@skip(if: true)` sets no flag, so edgeInsights with
// skipped records gives "edges" only.
TEST_F(ResolverTest, SelectionDecidesTheFeatureFlags) {
  struct Case {
    const char* selection;
    const char* flags;
  } cases[] = {
      {"totalCount", ""},
      {"totalCount entities { id }", ""},
      {"entities { recordInsights { count } }", "records"},
      {"entities { s: score h: hitScore }", "hitScore,score"},
      {"entities { ... on Entity { edges } ...F }", "duplicates,edges"},
      {"entities { edgeInsights { count } records @skip(if: true) { id } }", "edges"},
      {"entities { consistency hits records { id } }", "consistency,hits,records"},
  };
  for (const Case& c : cases) {
    std::string selection = c.selection;
    // Added only for the case that spreads it, because GraphQL validation rejects an unused
    // fragment.
    std::string fragment =
        selection.find("...F") != std::string::npos ? " fragment F on Entity { duplicates }" : "";
    Run("query { search(input: {parameters: {source: \"s\", address: {}}}) { " + selection +
        " } }" + fragment);
    // Taken after Run has returned and released at the end of each pass, so it is not held while
    // the next query executes.
    platform::concurrency::MutexLock lock(fake_->mu);
    ASSERT_TRUE(fake_->last_search) << c.selection;
    EXPECT_EQ(Flags(fake_->last_search->Features), c.flags) << c.selection;
  }
  // Single lookups build their flags on a separate path from Search, so they are checked as well.
  Run(R"({ entity(input: {id: "e"}) { entity { edgeInsights { count } } } })");
  platform::concurrency::MutexLock lock(fake_->mu);
  EXPECT_EQ(Flags(fake_->last_entity->Features), "edges");
}

TEST_F(ResolverTest, SearchInputReachesTheDispatcherAsGiven) {
  Run(R"({ search(input: {parameters: {source: "s", lastName: "Li", address: {city: "Bern"}},
             page: 2, pageSize: 5, searchRules: "strict", sort: {field: "hitScore", direction: DESC},
             considerRecords: [{field: "email", isNull: false}]}) { totalCount } })");
  platform::concurrency::MutexLock lock(fake_->mu);
  const auto& in = *fake_->last_search;
  // Compares the whole object, which also proves that fields the client left out are absent and
  // not sent as null.
  EXPECT_EQ(*in.Parameters,
            json({{"source", "s"}, {"lastName", "Li"}, {"address", {{"city", "Bern"}}}}));
  EXPECT_EQ(in.Page, 2);
  EXPECT_EQ(in.PageSize, 5);
  EXPECT_EQ(in.SearchRules, "strict");
  ASSERT_TRUE(in.Sort);
  EXPECT_EQ(in.Sort->Field, api::dispatcher::EntitySortField::kHitScore);
  EXPECT_EQ(in.Sort->Direction, api::dispatcher::EntitySortDirection::kDesc);
  ASSERT_EQ(in.ConsiderRecords.size(), 1u);
  EXPECT_EQ(in.ConsiderRecords[0].Path, "email");
  // An explicit false must survive as false, while Equals, which was not given, must have no
  // value; the two cases mean different conditions.
  EXPECT_EQ(in.ConsiderRecords[0].IsNull, false);
  EXPECT_FALSE(in.ConsiderRecords[0].Equals.has_value());
}

// Separates absent from empty: the null firstName disappears, while the empty lastName and the
// empty address are kept. The time is rewritten from ".500" to ".5" seconds with its +01:00 offset
// unchanged.
TEST_F(ResolverTest, SubmittedRecordDataKeepsOnlyGivenFields) {
  json r = Run(R"(mutation { submit(input: {records: [
      {id: "a", source: "s", firstName: null, lastName: "", address: {},
       recordedAt: "2024-03-01T10:15:30.500+01:00"}]}) { recordsAdded } })");
  EXPECT_EQ(r["data"]["submit"]["recordsAdded"], 1);
  platform::concurrency::MutexLock lock(fake_->mu);
  ASSERT_TRUE(fake_->last_submit);
  const api::Record& rec = fake_->last_submit->Records.at(0);
  EXPECT_EQ(rec.ID, "a");
  // No metadata was given, so the record must carry none instead of an empty object.
  EXPECT_FALSE(rec.Meta.has_value());
  EXPECT_EQ(rec.Data, json({{"id", "a"},
                            {"source", "s"},
                            {"lastName", ""},
                            {"address", json::object()},
                            {"recordedAt", "2024-03-01T10:15:30.5+01:00"}}));
}

// The valid record comes first, so the test would catch a version that passes records on one by
// one before meeting the bad ID.
TEST_F(ResolverTest, ColonInAnyRecordIDRefusesTheWholeSubmission) {
  for (const char* op : {"submit", "submitWithPreview"}) {
    json r = Run(std::string("mutation { ") + op +
                 R"((input: {records: [{id: "ok", source: "s", address: {}},
                                       {id: "x:1", source: "s", address: {}}]}) { __typename } })");
    EXPECT_TRUE(r["data"].is_null());
    EXPECT_EQ(r["errors"][0]["message"],
              "the record ID must not contain a colon, record id was: x:1");
  }
  platform::concurrency::MutexLock lock(fake_->mu);
  // Neither mutation may have reached the dispatcher, not even with the valid record.
  EXPECT_FALSE(fake_->last_submit.has_value());
  EXPECT_FALSE(fake_->last_preview.has_value());
}

// Contrasts two outcomes: an unknown ID is a normal answer with a null entity, while an exception
// from the dispatcher makes data null and keeps its message unchanged.
TEST_F(ResolverTest, LookupsMissesAndDispatcherErrors) {
  EXPECT_EQ(Run(R"({ entity(input: {id: "nope"}) { entity { id } } })"),
            json::parse(R"({"data":{"entity":{"entity":null}}})"));
  EXPECT_EQ(
      Run(R"({ entityByRecord(input: {id: "nope", considerRecords: null}) { entity { id } } })"),
      json::parse(R"({"data":{"entityByRecord":{"entity":null}}})"));
  {
    // The inner block releases the lock before the next operation runs.
    platform::concurrency::MutexLock lock(fake_->mu);
    // The query passed considerRecords as null, which must arrive as an empty list.
    EXPECT_TRUE(fake_->last_entity_by_record->ConsiderRecords.empty());
  }
  json ban = Run(R"(mutation { removeConnectionBan(input: {reference: "r", entityID: "e",
      others: ["o"], meta: {user: "u", reason: "why"}}) { removed } })");
  EXPECT_TRUE(ban["data"].is_null());
  EXPECT_EQ(ban["errors"][0]["message"],
            "unable to remove connection ban due to missing dependency");
  json dis = Run(R"(mutation { disassemble(input: {recordIDs: ["a"]}) { triggered } })");
  EXPECT_EQ(dis["data"]["disassemble"]["triggered"], true);
  EXPECT_EQ(Run("{ metrics { assemblyStatus { state estimatedTimeRemaining } } }"),
            json::parse(R"({"data":{"metrics":{"assemblyStatus":{"state":"READY",
                         "estimatedTimeRemaining":null}}}})"));
}

TEST_F(ResolverTest, AssembledEntityComesBackWithItsRecords) {
  Run(R"(mutation { submit(input: {records: [
      {id: "a", source: "s", lastName: "Ode", address: {city: "Bern"}},
      {id: "b", source: "s", lastName: "Ode", address: {}}]}) { recordsAdded } })");
  // Has to come between the submission and the lookup, so that the query meets the assembled
  // entity and not pending work.
  ASSERT_TRUE(fake_->Drain(Context::Background()));
  // Asks by record b, yet the answer must hold both records, as they form one entity. The empty
  // address of b comes back as an object with a null city.
  json r = Run(R"({ entityByRecord(input: {id: "b"}) { entity { id edges
      records { id lastName address { city } } recordInsights { count first { id } } } } })");
  EXPECT_EQ(r["data"]["entityByRecord"]["entity"],
            json::parse(R"({"id":"entity-1","edges":["a:b:STATIC"],
              "records":[{"id":"a","lastName":"Ode","address":{"city":"Bern"}},
                         {"id":"b","lastName":"Ode","address":{"city":null}}],
              "recordInsights":{"count":2,"first":{"id":"a"}}})"));
}

// Sends one good event and two faulty ones, and shows that a faulty event spoils only its own
// response.
TEST_F(ResolverTest, SubscriptionDeliversEventsAndChecksThem) {
  auto [ctx, cancel] = platform::context::WithCancel(Context::Background());
  // Started before anything is written, because the subscription has to be in the stream to
  // receive the events.
  auto next =
      Start("subscription { entityEvents { type timestamp data { entities { id } } } }", ctx);
  auto write = [&](std::string type, std::string timestamp) {
    auto e = std::make_shared<core::api::EntityEvent>();
    e->Type = std::move(type);
    e->Timestamp = std::move(timestamp);
    e->Data = core::api::EntityEventData{
        {{.ID = "e1", .RecordIDs = {}, .ObsoleteRecordIDs = {}, .Insights = nullptr}}, {}};
    events_->Write(Context::Background(), e);
  };
  // The three events wait in the queue and are read in this order: a valid one, one with an
  // unknown type, and one whose timestamp has no UTC offset.
  write("CREATE", "2024-03-01T10:15:30+01:00");
  write("EXPLODE", "2024-03-01T10:15:30Z");
  write("UPDATE", "2024-03-01T10:15:30");
  json first = json::parse(gen::EncodeResponse(*next(ctx)));
  EXPECT_EQ(first, json::parse(R"({"data":{"entityEvents":{"type":"CREATE",
      "timestamp":"2024-03-01T10:15:30+01:00","data":{"entities":[{"id":"e1"}]}}}})"));
  json bad_type = json::parse(gen::EncodeResponse(*next(ctx)));
  EXPECT_TRUE(bad_type["data"].is_null());
  EXPECT_EQ(bad_type["errors"][0]["message"], "invalid type received from server: EXPLODE");
  json bad_time = json::parse(gen::EncodeResponse(*next(ctx)));
  EXPECT_TRUE(bad_time["data"].is_null());
  // The type of this event is valid, so the error path has to point at the timestamp field.
  EXPECT_EQ(bad_time["errors"][0]["path"], json::parse(R"(["entityEvents","timestamp"])"));
  // With the context cancelled and the queue already read empty, the handler returns no response
  // at all, which marks the end of the subscription.
  cancel();
  EXPECT_FALSE(next(ctx).has_value());
}

}  // namespace
}  // namespace server::graph

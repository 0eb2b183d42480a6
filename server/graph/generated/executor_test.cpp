/*
 * Runs GraphQL operations against fake resolvers and compares the whole JSON answer, so that the
 * rules for nulls, errors, order and bounds are pinned down as a client sees them. Most tests set
 * hooks or config on a Harness, call RunOne with a query, and then check data, errors and often
 * how many resolvers ran. Hooks must be in place before RunOne, since they are consulted while the
 * operation runs. The first tests look at the schema itself and need no harness. Several expected
 * messages spell out the numbers of limits.h, so changing a bound there means changing the texts
 * here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "platform/context/deferred_flush.h"
#include "server/graph/generated/fake_resolvers_test.h"
#include "server/graph/generated/limits.h"

namespace server::graph::generated {
namespace {

using nlohmann::json;
using testing::FakeQueue;
using testing::Harness;
using testing::MakeEntity;

// The error for a non-null field that ends up without a value although its resolver raised
// nothing. A privilege hook that answers nothing gives a different text, "must not be null".
const char* const kNullError = "the requested element is null which the schema does not allow";

// Builds the JSON array an error's path is compared with: field names or aliases as strings, list
// positions as numbers. A single item still gives an array, so Path({"metrics"}) is ["metrics"].
json Path(std::initializer_list<json> items) { return json(items); }

// The one error of a response, checked for message and path.
void ExpectOnlyError(const json& response, const std::string& message, const json& path) {
  // The response is const, and operator[] on a const json must not be given a missing key, so the
  // presence of errors is asserted before it is read. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  ASSERT_TRUE(response.contains("errors")) << response.dump();
  ASSERT_EQ(response["errors"].size(), 1u) << response.dump();
  EXPECT_EQ(response["errors"][0]["message"], message) << response.dump();
  // An error without a path compares as null, which is how a caller expects an error that belongs
  // to no field: it passes json() as the path.
  EXPECT_EQ(response["errors"][0].value("path", json()), path) << response.dump();
}

// A record complete enough for any selection used with it here: address is non-null in the schema,
// so a record without one would null the entity around it as soon as a query selects address.
json PersonRecord(const std::string& id) {
  return {{"id", id}, {"source", "crm"}, {"address", {{"city", "Bern"}}}};
}

TEST(SchemaTest, EmbedsTheTenSourcesAndExtendsEntity) {
  ASSERT_EQ(sources().size(), 10u);
  EXPECT_EQ(sources().front().name, "../../schema-person/edgeinsights.graphqls");
  EXPECT_EQ(sources().back().name, "../../schema-person/subscription.graphqls");
  const auto* entity = ParsedSchema().FindType("Entity");
  ASSERT_NE(entity, nullptr);
  std::vector<std::string> names;
  // The names are compared as a list, so the order of the fields counts as well as their presence.
  for (const auto& f : entity->fields) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id", "records", "edges", "duplicates", "hits",
                                             "score", "consistency", "hitScore", "edgeInsights",
                                             "recordInsights"}));
  EXPECT_EQ(ParsedSchema().FindType("RecordInsights")->fields.size(), 23u);
}

TEST(SchemaTest, BrokenSourceEndsTheProcessNamingSourceAndLine) {
  auto sources_with_error = sources();
  sources_with_error.push_back({"../../schema-person/broken.graphqls", "type Broken {\n  a: \n}"});
  EXPECT_EXIT(LoadSchema(sources_with_error), ::testing::ExitedWithCode(1), "broken.graphqls:3");
}

TEST(SchemaTest, ComplexityAnswersOnlyConfiguredCostFunctions) {
  Config config;
  // Cost functions are keyed by "Type.field". With a child cost of 5 and no arguments this one
  // gives 5 * 2 + 0 = 10. A known field without a function, an unknown field and an introspection
  // field all answer (0, false).
  config.Complexity.fields["Entity.records"] = [](int child, const json& args) {
    return child * 2 + static_cast<int>(args.size());
  };
  ExecutableSchema schema(config, 0);
  Context ctx = Context::Background();
  EXPECT_EQ(schema.Complexity(ctx, "Entity", "records", 5, json::object()),
            std::make_pair(10, true));
  EXPECT_EQ(schema.Complexity(ctx, "Entity", "id", 5, json::object()), std::make_pair(0, false));
  EXPECT_EQ(schema.Complexity(ctx, "Entity", "nope", 5, json::object()), std::make_pair(0, false));
  EXPECT_EQ(schema.Complexity(ctx, "__Type", "name", 5, json::object()), std::make_pair(0, false));
  // Config.Schema was left null, so the very object of ParsedSchema() is served, not a copy; hence
  // the comparison of addresses.
  EXPECT_EQ(&schema.Schema(), &ParsedSchema());
}

// Serves one entity through the entity hook. The hook reads entity_ when it is called, so a test
// may assign a changed entity after SetUp, and even between two queries. Tests that need other
// values copy the entity, change the copy and assign it.
class NullRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.root().entity = [this](dispatcher::EntityInput) {
      auto out = std::make_shared<model::EntityOutput>();
      out->Entity = entity_;
      return out;
    };
  }
  Harness h_;
  Ref<model::Entity> entity_ = MakeEntity("e1", {PersonRecord("r1")});
};

// The error climbs from records, which is non-null, to the Entity object that holds it, and stops
// at the nullable entity field of the output. The outer entity object therefore survives, the id
// already selected is lost, and the path still names the field that failed rather than the one
// that became null.
TEST_F(NullRulesTest, ResolverErrorNullsTheEntityUpToTheNullableField) {
  h_.root().records = [](const model::Entity&) -> RefList<model::Record> {
    throw platform::errors::Error("cannot read records");
  };
  json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { id records { id } } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":null}})"));
  ExpectOnlyError(r, "cannot read records", Path({"entity", "entity", "records"}));
}

TEST_F(NullRulesTest, AbsentValueInNonNullFieldRecordsTheNullError) {
  // The replacement record has neither email nor address. Both are selected, but only address is
  // non-null, so it alone raises an error, and the path carries the record's index 0 between
  // records and address.
  auto e = std::make_shared<model::Entity>(*entity_);
  e->APIRecords = std::make_shared<std::vector<std::shared_ptr<const model::api::Record>>>(
      std::vector<std::shared_ptr<const model::api::Record>>{
          testing::APIRecord({{"id", "r1"}, {"source", "crm"}})});
  entity_ = e;
  json r = h_.RunOne(
      R"({ entity(input: {id: "e1"}) { entity { records { id email address { city } } } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":null}})"));
  ExpectOnlyError(r, kNullError, Path({"entity", "entity", "records", 0, "address"}));

  // Without address in the selection the same record is written, a missing email as null.
  r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { records { id email } } } })");
  EXPECT_EQ(r["data"],
            json::parse(R"({"entity":{"entity":{"records":[{"id":"r1","email":null}]}}})"));
  EXPECT_FALSE(r.contains("errors"));
}

TEST_F(NullRulesTest, AbsentMapNullsTheEntityOnlyWhenSelected) {
  auto e = std::make_shared<model::Entity>(*entity_);
  // Both members are absent, yet they behave differently when selected: a null Duplicates breaks a
  // non-null field and takes the entity with it, while a null Edges is written as an empty list.
  // The second query leaves duplicates out, so its absence goes unnoticed.
  e->Duplicates = nullptr;
  e->Edges = nullptr;
  entity_ = e;
  json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { id duplicates } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":null}})"));
  ExpectOnlyError(r, kNullError, Path({"entity", "entity", "duplicates"}));

  r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { id edges hits } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":{"id":"e1","edges":[],"hits":{}}}})"));
}

// A non-finite Float is refused only when the response is written: null in its place with an
// error, and the enclosing object keeps its other fields even where the Float is non-null.
TEST_F(NullRulesTest, NonFiniteFloatIsNullInPlaceWithoutPropagating) {
  // NaN and both infinities are covered, one per field, and the last sits one object deeper to
  // show that recordInsights keeps its count. Three errors are expected, in the order the fields
  // are selected.
  auto e = std::make_shared<model::Entity>(*entity_);
  e->Score = std::numeric_limits<double>::quiet_NaN();
  e->HitScore = std::numeric_limits<double>::infinity();
  entity_ = e;
  h_.root().average = [](std::string) {
    return std::optional<double>(-std::numeric_limits<double>::infinity());
  };
  json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { id score hitScore
      recordInsights { average(field: "x") count } } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":{"id":"e1","score":null,
      "hitScore":null,"recordInsights":{"average":null,"count":1}}}})"));
  std::vector<json> paths;
  for (const auto& err : r["errors"]) {
    EXPECT_EQ(err["message"], "cannot marshal infinite no NaN float values");
    paths.push_back(err["path"]);
  }
  EXPECT_EQ(paths, (std::vector<json>{Path({"entity", "entity", "score"}),
                                      Path({"entity", "entity", "hitScore"}),
                                      Path({"entity", "entity", "recordInsights", "average"})}));
}

TEST_F(NullRulesTest, FaultBecomesInternalSystemError) {
  h_.root().records = [](const model::Entity&) -> RefList<model::Record> {
    // An exception that is not a platform error is treated as a fault: its own text, "index 3",
    // does not reach the client. The nulls spread just as they do for a resolver's error.
    throw std::out_of_range("index 3");
  };
  json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { id records { id } } } })");
  EXPECT_EQ(r["data"], json::parse(R"({"entity":{"entity":null}})"));
  ExpectOnlyError(r, "internal system error", Path({"entity", "entity", "records"}));
}

TEST_F(NullRulesTest, NullableFieldFailureStaysInItsField) {
  // An empty optional is a plain null in a nullable field and adds no error. So average and first
  // are null silently, and the single error belongs to max, whose failure leaves its siblings in
  // place.
  h_.root().average = [](std::string) { return std::optional<double>(); };
  json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { recordInsights {
      count max(field: "bad") average(field: "x") first { id } } } } })");
  EXPECT_EQ(r["data"]["entity"]["entity"]["recordInsights"],
            json::parse(R"({"count":1,"max":null,"average":null,"first":null})"));
  ExpectOnlyError(r, "not numeric", Path({"entity", "entity", "recordInsights", "max"}));
}

// Root fields exercised here are non-null, so there is no nullable parent to stop at and the whole
// data becomes null, even when a sibling such as metrics could be answered. Each case gets a
// harness of its own, because setup changes hooks and config that would otherwise leak into the
// next case.
TEST_F(NullRulesTest, RootFieldFailuresNullTheData) {
  struct Case {
    std::string name;
    std::function<void(Harness&)> setup;
    std::string query;
    std::string message;
    json path;
  } cases[] = {
      {"resolver error",
       [](Harness& fresh) {
         fresh.root().search = [](model::SearchInput) -> Ref<model::SearchOutput> {
           throw platform::errors::Error("search failed");
         };
       },
       R"({ search(input: {parameters: {source: "s", address: {}}}) { totalCount } metrics { __typename } })",
       "search failed", Path({"search"})},
      {"no result and no error",
       [](Harness& fresh) {
         fresh.root().entity = [](dispatcher::EntityInput) { return nullptr; };
       },
       R"({ entity(input: {id: "x"}) { entity { id } } })", kNullError, Path({"entity"})},
      {"hook not set", [](Harness& fresh) { fresh.config().Directives.HasPrivilege = nullptr; },
       R"({ metrics { __typename } })", "directive hasPrivilege is not implemented",
       Path({"metrics"})},
      {"hook answers nothing",
       [](Harness& fresh) {
         // An empty std::any means the hook neither called next nor raised an error. It is refused
         // with a message of its own, unlike a resolver that returns null.
         fresh.config().Directives.HasPrivilege = [](const Context&, const std::any*,
                                                     const NextStep&,
                                                     const std::string&) { return std::any(); };
       },
       R"({ metrics { __typename } })", "must not be null", Path({"metrics"})},
      {"failing mutation", [](Harness&) {},
       R"(mutation { removeConnectionBan(input: {reference: "r", entityID: "e", others: [],
           meta: {user: "u", reason: "x"}}) { removed } })",
       "unable to remove connection ban due to missing dependency", Path({"removeConnectionBan"})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness fresh;
    c.setup(fresh);
    json r = fresh.RunOne(c.query);
    EXPECT_TRUE(r["data"].is_null()) << r.dump();
    ExpectOnlyError(r, c.message, c.path);
  }
}

TEST(PrivilegeTest, HookSeesTheSchemaPrivilegeAndWrongTypesAreRefused) {
  Harness h;
  std::vector<std::string> seen;
  platform::concurrency::Mutex mu;
  h.config().Directives.HasPrivilege = [&](const Context& ctx, const std::any* obj,
                                           const NextStep& next, const std::string& privilege) {
    // Root fields of a query may be resolved on several threads, so seen is guarded here and
    // sorted before it is compared. The lock is held through next(ctx) as well, so nothing reached
    // from there may take mu.
    platform::concurrency::MutexLock lock(mu);
    EXPECT_EQ(obj, nullptr);
    seen.push_back(privilege);
    // Answering 42 in place of calling next stands for a hook that returns a value of the wrong
    // type: metrics fails with "unexpected type int". The other field passes through next and adds
    // no error, since the entity it leaves null is nullable.
    return privilege == "zembrio/query.metrics" ? std::any(42) : next(ctx);
  };
  h.root().entity = [](dispatcher::EntityInput) { return std::make_shared<model::EntityOutput>(); };
  json r =
      h.RunOne(R"({ metrics { __typename } entityByRecord(input: {id: "r"}) { entity { id } } })");
  EXPECT_TRUE(r["data"].is_null());
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0]["path"], Path({"metrics"}));
  EXPECT_TRUE(
      r["errors"][0]["message"].get<std::string>().starts_with("unexpected type int from "
                                                               "middleware/directive "
                                                               "chain, should be "));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"zembrio/query.entity", "zembrio/query.metrics"}));
  // Fields without a privilege answer without the hook.
  EXPECT_EQ(h.RunOne("{ __typename }")["data"], json::parse(R"({"__typename":"Query"})"));
}

TEST(MutationTest, RunsAliasesInOrderEvenAfterAFailure) {
  Harness h;
  // No lock is needed, as mutation fields run one after another. The sizes 1 and 2 show both that
  // a ran before b and that b ran although a had failed; its result is still lost, because the
  // failure of a nulls the data.
  std::vector<size_t> sizes;
  h.root().submit = [&](model::SubmitInput in) -> Ref<dispatcher::SubmitOutput> {
    sizes.push_back(in.Records.size());
    if (sizes.size() == 1) throw platform::errors::Error("queue full");
    auto out = std::make_shared<dispatcher::SubmitOutput>();
    out->RecordsAdded = static_cast<int64_t>(in.Records.size());
    return out;
  };
  json r = h.RunOne(R"(mutation {
      a: submit(input: {records: [{id: "1", source: "s", address: {}}]}) { recordsAdded }
      b: submit(input: {records: [{id: "1", source: "s", address: {}}, {id: "2", source: "s", address: {}}]}) { recordsAdded } })");
  EXPECT_EQ(sizes, (std::vector<size_t>{1, 2}));
  EXPECT_TRUE(r["data"].is_null());
  ExpectOnlyError(r, "queue full", Path({"a"}));
}

// The writes of a mutation's fields that must be on stable storage before the answer share one
// flush, run after the last field; a flush that fails leaves nothing of the mutation acknowledged.
TEST(MutationTest, FieldsShareOneDeferredFlushRunBeforeTheAnswer) {
  for (bool fails : {false, true}) {
    Harness h;
    std::vector<std::string> steps;
    h.root().submit = [&](model::SubmitInput in) -> Ref<dispatcher::SubmitOutput> {
      steps.push_back("submit");
      std::shared_ptr<platform::context::DeferredFlush> flush =
          platform::context::DeferredFlushOf(*h.root().submit_ctx);
      EXPECT_NE(flush, nullptr);
      if (flush != nullptr) {
        // Both fields add under the same key, &h, and the flush runs once: the steps are submit,
        // submit, flush. The callback captures locals by reference, which holds because the flush
        // runs before RunOne returns.
        flush->Add(&h, [&] {
          steps.push_back("flush");
          if (fails) throw platform::errors::Error("disk gone");
        });
      }
      auto out = std::make_shared<dispatcher::SubmitOutput>();
      out->RecordsAdded = static_cast<int64_t>(in.Records.size());
      return out;
    };
    json r = h.RunOne(R"(mutation {
        a: submit(input: {records: [{id: "1", source: "s", address: {}}]}) { recordsAdded }
        b: submit(input: {records: [{id: "2", source: "s", address: {}}]}) { recordsAdded } })");
    EXPECT_EQ(steps, (std::vector<std::string>{"submit", "submit", "flush"}));
    if (fails) {
      EXPECT_TRUE(r["data"].is_null()) << r.dump();
      // Both fields succeeded, yet neither result is shown. The flush belongs to the mutation as a
      // whole, so its error has no path.
      ExpectOnlyError(r,
                      "the mutation is not acknowledged: its writes could not be flushed to "
                      "stable storage: disk gone",
                      json());
    } else {
      EXPECT_EQ(r["data"], json::parse(R"({"a":{"recordsAdded":1},"b":{"recordsAdded":1}})"))
          << r.dump();
    }
  }
}

// The records of all submissions of a request are counted before any runs: past a bound the
// request is refused whole, so nothing of it is acknowledged.
TEST(MutationTest, SubmissionsPastTheRecordBoundsAreRefusedWhole) {
  auto records = [](size_t n) {
    json list = json::array();
    for (size_t i = 0; i < n; ++i) {
      list.push_back({{"id", std::to_string(i)}, {"source", "s"}, {"address", json::object()}});
    }
    return list;
  };
  // Five submissions that fill the request's bound together, and maybe one more of one record (a
  // preview, which counts as well).
  const size_t full = 5;
  // Five equal shares must fill the request's bound exactly without any share passing the bound of
  // one submission: 200 / 5 = 40, and 40 <= 100. Otherwise the cases at and past the request's
  // bound would test the wrong limit.
  static_assert(kMaxRequestRecords % 5 == 0 && kMaxRequestRecords / 5 <= kMaxSubmissionRecords);
  auto all_full = [full](bool one_more) {
    std::string q = "mutation($full: [RecordInput!]!";
    // $one is declared only when it is used, since GraphQL validation refuses a variable that no
    // field uses.
    q += one_more ? ", $one: RecordInput!) {" : ") {";
    for (size_t i = 0; i < full; ++i) {
      q += " s" + std::to_string(i) + ": submit(input: {records: $full}) { recordsAdded }";
    }
    if (one_more) q += " more: submitWithPreview(input: {records: $one}) { entities { id } }";
    return q + " }";
  };
  // Records each with three texts of 250 bytes: 40 of them hold 30,110 bytes of text in all.
  auto wordy = [](size_t n) {
    // Ids and sources count as text too. For 60 records that is 60 * 750 + 60 for the sources +
    // 110 digits of ids = 45,170 bytes, past the 32,768 of one submission. Two lists of 40 make
    // 60,220 bytes and fit a request; the third brings 90,330, so the error names s2.
    json list = json::array();
    const std::string text(250, 'x');
    for (size_t i = 0; i < n; ++i) {
      list.push_back({{"id", std::to_string(i)},
                      {"source", "s"},
                      {"firstName", text},
                      {"lastName", text},
                      {"email", text},
                      {"address", json::object()}});
    }
    return list;
  };
  static_assert(kMaxSubmissionTextBytes == 32768 && kMaxRequestTextBytes == 65536);
  // One submission of n records, each a variable of its own (the load a client sends one record
  // per variable with), the last given inline instead when literal_last.
  auto one_per_variable = [](size_t n, bool literal_last) {
    std::string q = "mutation($one: RecordInput!) { submit(input: {records: [";
    for (size_t i = 0; i < n; ++i) {
      // With n = 3 and literal_last the list reads $one, $one, {id: "x", ...}. The comma left
      // after the last $one in the other form is harmless, because GraphQL ignores commas.
      q += i + 1 < n || !literal_last ? "$one, " : R"({id: "x", source: "s", address: {}})";
    }
    return q + "]}) { recordsAdded } }";
  };
  struct Case {
    std::string name;
    std::string query;
    json variables;
    std::string message;  // empty: taken
    json path;
    int calls = 0;  // of the resolver, when taken
  } cases[] = {
      {"one submission past its text bound",
       R"(mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } })",
       {{"r", wordy(60)}},
       "a submission holds 45170 bytes of text, more than the bound of 32768",
       json::parse(R"(["submit","input","records"])")},
      {"request past its text bound",
       R"(mutation($t: [RecordInput!]!) { s0: submit(input: {records: $t}) { recordsAdded }
          s1: submit(input: {records: $t}) { recordsAdded }
          s2: submit(input: {records: $t}) { recordsAdded } })",
       {{"t", wordy(40)}},
       "the submissions of one request hold more than 65536 bytes of text",
       json::parse(R"(["s2","input","records"])")},
      {"one submission past its bound",
       R"(mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } })",
       {{"r", records(kMaxSubmissionRecords + 1)}},
       "a submission holds 101 records, more than the bound of 100",
       json::parse(R"(["submit","input","records"])")},
      {"one submission past its bound, a variable per record",
       one_per_variable(kMaxSubmissionRecords + 1, false),
       {{"one", records(1)[0]}},
       "a submission holds 101 records, more than the bound of 100",
       json::parse(R"(["submit","input","records"])")},
      {"one submission past its bound, a record inline",
       one_per_variable(kMaxSubmissionRecords + 1, true),
       {{"one", records(1)[0]}},
       "a submission holds 101 records, more than the bound of 100",
       json::parse(R"(["submit","input","records"])")},
      {"one submission at its bound, a record inline",
       one_per_variable(kMaxSubmissionRecords, true),
       {{"one", records(1)[0]}},
       "",
       nullptr,
       1},
      {"request at its bound",
       all_full(false),
       {{"full", records(kMaxRequestRecords / full)}},
       "",
       nullptr,
       static_cast<int>(full)},
      {"request past its bound",
       all_full(true),
       {{"full", records(kMaxRequestRecords / full)}, {"one", records(1)[0]}},
       "the submissions of one request hold more than 200 records",
       json::parse(R"(["more","input","records"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.root().submit = [](model::SubmitInput in) {
      auto out = std::make_shared<dispatcher::SubmitOutput>();
      out->RecordsAdded = static_cast<int64_t>(in.Records.size());
      return out;
    };
    json r = h.RunOne(c.query, c.variables);
    if (c.message.empty()) {
      EXPECT_FALSE(r.contains("errors")) << r.dump().substr(0, 300);
      EXPECT_EQ(h.root().calls.load(), c.calls);
      continue;
    }
    EXPECT_TRUE(r["data"].is_null());
    ASSERT_EQ(r["errors"].size(), 1u) << r.dump().substr(0, 300);
    EXPECT_EQ(r["errors"][0]["message"], c.message);
    EXPECT_EQ(r["errors"][0]["path"], c.path);
    // Submissions that would have fitted by themselves, such as s0 and s1, must not run either:
    // one submission past a bound stops the request before its first resolver.
    EXPECT_EQ(h.root().calls.load(), 0);
  }
}

// Many aliases of an entity's records: the response stops at its bound of values, answers that
// error alone, and the aliases past the bound are never resolved.
TEST(ResponseBoundTest, ManyAliasesOfALongListAnswerOnlyTheBoundsError) {
  Harness h;
  std::vector<json> records;
  // Each record gives two values, its object and its id, so an alias holds 4,000 and 300 aliases
  // would hold 1,200,000. The cost check before the run counts a list as 10 items, about 3,300
  // values here, and lets the query in; only the bound on the actual response can stop it.
  for (int i = 0; i < 2000; ++i) records.push_back({{"id", "r" + std::to_string(i)}});
  Ref<model::Entity> entity = MakeEntity("e", records);
  h.root().entity = [&](dispatcher::EntityInput) {
    auto out = std::make_shared<model::EntityOutput>();
    out->Entity = entity;
    return out;
  };
  std::string query = R"({ entity(input: {id: "e"}) { entity {)";
  for (int i = 0; i < 300; ++i) query += " a" + std::to_string(i) + ": records { id }";
  query += " } } }";
  json r = h.RunOne(query);
  EXPECT_TRUE(r["data"].is_null());
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0]["message"], "Response exceeds the bound of 500000 values.");
  // Each alias holds 4,000 values: about 125 fit; the workers may have started a few more.
  EXPECT_LT(h.root().calls.load(), 150);
  // The message above and the limit of 150 calls are both worked out from this number: 500,000 /
  // 4,000 = 125.
  static_assert(kMaxResponseValues == 500000);
}

// What a query may cost is counted before any of it runs: past a bound it is refused whole with
// the bound's error and no resolver runs; at the bounds it runs.
TEST(QueryCostTest, QueriesPastACostBoundAreRefusedWhole) {
  // n aliased copies of field, as selections.
  auto aliases = [](int n, const std::string& prefix, const std::string& field) {
    std::string q;
    // The number gives every copy its own response key. Copies under one key would be merged into
    // a single field and count once.
    for (int i = 0; i < n; ++i) q += " " + prefix + std::to_string(i) + ": " + field;
    return q;
  };
  const std::string paged =
      R"(search(input: {parameters: {source: "s", address: {}}, page: 1}) { totalCount })";
  // Without a page a search is counted as 1,000 entities: two reach the bound of 2,000 and three
  // pass it. A paged search counts far less, so 50 of them fit beside 50 look-ups.
  const std::string unpaged =
      R"(search(input: {parameters: {source: "s", address: {}}}) { totalCount })";
  const std::string lookup = R"(entity(input: {id: "e"}) { entity { id } })";
  struct Case {
    const char* name;
    std::string query;
    json variables;
    std::string error;  // empty: the query runs
  };
  // In the fragment case f is spread twice but its field l has one response key and counts once;
  // with l0 to l99 of g that makes 101. In the last case each alias counts records once and id 10
  // times, so 10,000 * 11 plus the two entity fields around them is 110,002.
  const std::vector<Case> cases = {
      {"searches and look-ups at their bound",
       "{" + aliases(50, "s", paged) + aliases(50, "l", lookup) + " }", json::object(), ""},
      {"searches and look-ups past their bound", "{" + aliases(101, "l", lookup) + " }",
       json::object(), "the request makes 101 searches and look-ups, more than the bound of 100"},
      {"look-ups in fragments",
       R"({ ...f ...f ...g } fragment f on Query { l: entity(input: {id: "e"}) { entity { id } } }
          fragment g on Query {)" +
           aliases(100, "l", lookup) + " }",
       json::object(), "the request makes 101 searches and look-ups, more than the bound of 100"},
      {"two unpaged searches", "{" + aliases(2, "s", unpaged) + " }", json::object(), ""},
      {"three unpaged searches", "{" + aliases(3, "s", unpaged) + " }", json::object(),
       "the searches and look-ups of the request may answer 3000 entities, more than the bound "
       "of 2000"},
      {"a page larger than the bound",
       R"(query($n: Int) { search(input: {parameters: {source: "s", address: {}}, page: 1, pageSize: $n}) {
            totalCount } })",
       {{"n", 2001}},
       "the searches and look-ups of the request may answer 2001 entities, more than the bound "
       "of 2000"},
      {"aliases of a list far past the response's bound",
       R"({ entity(input: {id: "e"}) { entity {)" + aliases(10000, "a", "records { id }") +
           " } } }",
       json::object(),
       "the request may answer 110002 values (each field once, 10 times in each list it is in), "
       "more than the bound of 100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.root().search = [](model::SearchInput) { return std::make_shared<model::SearchOutput>(); };
    h.root().entity = [](dispatcher::EntityInput) {
      return std::make_shared<model::EntityOutput>();
    };
    json r = h.RunOne(c.query, c.variables);
    if (c.error.empty()) {
      EXPECT_FALSE(r.contains("errors")) << r.dump().substr(0, 300);
      // A query at its bound must really have reached a resolver; an answer without errors alone
      // would not prove that.
      EXPECT_GT(h.root().calls.load(), 0);
      continue;
    }
    EXPECT_TRUE(r["data"].is_null());
    ASSERT_EQ(r["errors"].size(), 1u) << r.dump().substr(0, 300);
    EXPECT_EQ(r["errors"][0]["message"], c.error);
    EXPECT_EQ(h.root().calls.load(), 0);
  }
}

// A mutation answers one response only, so deferred fragments inside its result are resolved in
// place rather than left null for a later response that nobody takes.
TEST(MutationTest, DeferredFragmentsArriveWithTheOneResponse) {
  struct PreviewRoot : testing::FakeRoot {
    Ref<model::SubmitWithPreviewOutput> SubmitWithPreview(const Context&,
                                                          model::SubmitWithPreviewInput) override {
      auto out = std::make_shared<model::SubmitWithPreviewOutput>();
      out->Entities.push_back(MakeEntity("e1", {PersonRecord("r1")}));
      return out;
    }
  };
  Harness h;
  // The fake root is replaced as a whole, because this test overrides the resolver method itself
  // instead of setting a hook.
  h.config().Resolvers = std::make_shared<PreviewRoot>();
  json r = h.RunOne(R"(mutation { submitWithPreview(input: {records: []}) {
      entities { id ... @defer(label: "later") { records { id } } } } })");
  // The whole response is compared, so besides the records in place this also checks that no
  // errors and no marker of a further response are present.
  EXPECT_EQ(r, json::parse(R"({"data":{"submitWithPreview":{"entities":[
      {"id":"e1","records":[{"id":"r1"}]}]}}})"));
}

}  // namespace
}  // namespace server::graph::generated

/*
 * Sends GraphQL requests through a test harness whose root resolver is a fake, and checks how
 * argument values turn into the inputs that resolvers receive. Refusal cases expect a single error
 * with an exact message and path, and a resolver call count of zero. Acceptance cases install a
 * lambda on the fake root, or read the last input it recorded, and compare that with what the
 * request wrote. Scalar decoders are also called directly, with no request around them. Much of
 * the checking is about absence: an omitted argument, an explicit null and an empty list are told
 * apart where the resolver can see the difference.
 */
#include "server/graph/generated/decode.h"

#include <gtest/gtest.h>

#include "server/graph/generated/fake_resolvers_test.h"
#include "server/graph/generated/limits.h"

namespace server::graph::generated {
namespace {

using nlohmann::json;
using testing::Harness;

// A request refused while its arguments are decoded: one error with message at path.
struct RefusedRequest {
  std::string name;
  std::string query;
  // An empty object when the query writes its values as literals.
  json variables;
  std::string message;
  // Field names mixed with zero-based list indexes: ["submit","input","records",1,"recordedAt"] is
  // the time of the second record.
  json path;
};

// The request is answered with its one error, no data, and no resolver called.
void ExpectRefusedBeforeAnyResolver(const RefusedRequest& c) {
  // The cases of a table fail on the same lines below, so the trace is what tells which one it
  // was.
  SCOPED_TRACE(c.name);
  Harness h;
  json r = h.RunOne(c.query, c.variables);
  // Indexing a non-const json object adds a null for a missing key, so a response without "data"
  // passes as well as one where it is null.
  EXPECT_TRUE(r["data"].is_null()) << r.dump();
  // Must be an ASSERT because the next lines read element 0. It returns from this helper only, so
  // the caller's loop still goes on to the remaining cases.
  ASSERT_EQ(r["errors"].size(), 1u) << r.dump();
  EXPECT_EQ(r["errors"][0]["message"], c.message);
  EXPECT_EQ(r["errors"][0]["path"], c.path);
  // The harness is new for each case, so calls made by earlier cases cannot show up in this count.
  EXPECT_EQ(h.root().calls.load(), 0);
}

// In the first case record 0 is valid, so index 1 shows that the path follows the failing element.
// In the second both times are bad and "until" is written first, yet "after" is reported. In the
// third a lone object is decoded as a list of one, so its path has an index 0 that the request
// never wrote, and the number 5 gets the same message as unparsable text.
TEST(ArgumentDecodingTest, ErrorPathPointsAtTheFailingValueAndTheResolverIsNotCalled) {
  const RefusedRequest cases[] = {
      {"time in the second record",
       R"(mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } })",
       {{"r", json::parse(R"([{"id":"1","source":"s","address":{}},
                         {"id":"2","source":"s","address":{},"recordedAt":"yesterday"}])")}},
       "time should be RFC3339Nano or ISO 8601 formatted string",
       json::parse(R"(["submit","input","records",1,"recordedAt"])")},
      {"first bad criterion in input order, not request order",
       R"({ entity(input: {id: "e", considerRecords: [{field: "t", until: "x", after: "y"}]}) { entity { id } } })",
       json::object(), "time should be RFC3339Nano or ISO 8601 formatted string",
       json::parse(R"(["entity","input","considerRecords",0,"after"])")},
      {"single condition taken as a list",
       R"({ search(input: {parameters: {source: "s", address: {}}, considerRecords: {field: "t", since: 5}}) { totalCount } })",
       json::object(), "time should be RFC3339Nano or ISO 8601 formatted string",
       json::parse(R"(["search","input","considerRecords",0,"since"])")},
  };
  for (const auto& c : cases) ExpectRefusedBeforeAnyResolver(c);
}

// Long texts and long condition lists are refused while decoding, naming the field and the bound,
// so the resolver (which queues a submission or starts a search) never runs.
TEST(InputBoundsTest, RefusesLongTextsAndManyConditionsNamingTheFieldAndTheBound) {
  // One byte past the bound, the smallest length that must be refused. Blanks count like other
  // bytes.
  const std::string long_text(kMaxTextBytes + 1, ' ');
  json many_conditions = json::array();
  // The <= makes one condition more than the bound: 101 for a bound of 100.
  for (size_t i = 0; i <= kMaxFilterConditions; ++i) many_conditions.push_back({{"field", "f"}});
  const std::string submit =
      R"(mutation($r: [RecordInput!]!) { submit(input: {records: $r}) { recordsAdded } })";
  const std::string search =
      R"(query($p: SearchParams!, $c: [FilterCondition!]) { search(input: {parameters: $p, considerRecords: $c}) { totalCount } })";
  const std::string entity =
      R"(query($c: [FilterCondition!]) { entity(input: {id: "e", considerRecords: $c}) { entity { id } } })";
  // The figures in the expected messages are written out, not built from the constants, so
  // changing a bound in limits.h fails these cases until the texts are changed too.
  const std::string text_refused = " holds 257 bytes of text, more than the bound of 256";
  const RefusedRequest cases[] = {
      {"record name",
       submit,
       {{"r",
         {{{"id", "1"}, {"source", "s"}, {"address", json::object()}},
          {{"id", "2"}, {"source", "s"}, {"lastName", long_text}, {"address", json::object()}}}}},
       "lastName" + text_refused,
       json::parse(R"(["submit","input","records",1,"lastName"])")},
      {"record id",
       submit,
       {{"r", {{{"id", long_text}, {"source", "s"}, {"address", json::object()}}}}},
       "id" + text_refused,
       json::parse(R"(["submit","input","records",0,"id"])")},
      {"record street",
       submit,
       {{"r", {{{"id", "1"}, {"source", "s"}, {"address", {{"street", long_text}}}}}}},
       "street" + text_refused,
       json::parse(R"(["submit","input","records",0,"address","street"])")},
      {"search parameter",
       search,
       {{"p", {{"source", "s"}, {"dateOfBirth", long_text}, {"address", json::object()}}}},
       "dateOfBirth" + text_refused,
       json::parse(R"(["search","input","parameters","dateOfBirth"])")},
      {"condition text",
       search,
       {{"p", {{"source", "s"}, {"address", json::object()}}},
        {"c", {{{"field", "f"}, {"equals", long_text}}}}},
       "equals" + text_refused,
       json::parse(R"(["search","input","considerRecords",0,"equals"])")},
      {"search conditions",
       search,
       {{"p", {{"source", "s"}, {"address", json::object()}}}, {"c", many_conditions}},
       "considerRecords holds 101 conditions, more than the bound of 100",
       json::parse(R"(["search","input","considerRecords"])")},
      {"entity conditions",
       entity,
       {{"c", many_conditions}},
       "considerRecords holds 101 conditions, more than the bound of 100",
       json::parse(R"(["entity","input","considerRecords"])")},
  };
  for (const auto& c : cases) ExpectRefusedBeforeAnyResolver(c);

  // At the bounds everything is taken.
  Harness h;
  // These expectations run only if the resolver is called; the call count checked at the end shows
  // that it was.
  h.root().search = [](model::SearchInput in) {
    EXPECT_EQ(in.Parameters->LastName->size(), kMaxTextBytes);
    EXPECT_EQ(in.ConsiderRecords->size(), kMaxFilterConditions);
    return std::make_shared<model::SearchOutput>();
  };
  // Takes the list from 101 conditions down to 100, exactly the bound. The cases above hold their
  // own copies.
  many_conditions.erase(many_conditions.begin());
  json r = h.RunOne(search, {{"p",
                              {{"source", "s"},
                               {"lastName", std::string(kMaxTextBytes, 'j')},
                               {"address", json::object()}}},
                             {"c", many_conditions}});
  EXPECT_FALSE(r.contains("errors")) << r.dump();
  EXPECT_EQ(h.root().calls.load(), 1);
}

// The fake's consider hook stands for the resolver of the considerRecords input field. It runs
// before the query resolver and fills the input that the latter receives.
TEST(ArgumentDecodingTest, InputFieldResolverRunsOnlyWhenConditionsAreGiven) {
  Harness h;
  // One entry per hook call: the input's ID, then the number of conditions or "absent", such as
  // "3:1".
  std::vector<std::string> seen;
  h.root().consider = [&](dispatcher::EntityInput& in, std::optional<FilterConditions> data) {
    seen.push_back(in.ID + (data ? ":" + std::to_string(data->size()) : ":absent"));
    if (in.ID == "bad") throw platform::errors::Error("conditions refused");
    // Only the size matters here: the entity lambda below records it to show that the hook's
    // change arrived.
    in.ConsiderRecords.resize(data ? data->size() : 0);
  };
  std::vector<size_t> conditions;
  h.root().entity = [&](dispatcher::EntityInput in) {
    conditions.push_back(in.ConsiderRecords.size());
    return std::make_shared<model::EntityOutput>();
  };
  h.RunOne(R"({ a: entity(input: {id: "1"}) { entity { id } } })");
  h.RunOne(R"({ b: entity(input: {id: "2", considerRecords: null}) { entity { id } } })");
  h.RunOne(
      R"({ c: entity(input: {id: "3", considerRecords: [{field: "x", equals: 1}]}) { entity { id } } })");
  // Request 1 omits the field, so the hook is not called and leaves no entry. Request 2 gives an
  // explicit null, which does call it, with no value.
  EXPECT_EQ(seen, (std::vector<std::string>{"2:absent", "3:1"}));
  // What the input-field resolver stored reaches the query resolver.
  EXPECT_EQ(conditions, (std::vector<size_t>{0, 0, 1}));

  json r = h.RunOne(R"({ entity(input: {id: "bad", considerRecords: []}) { entity { id } } })");
  ASSERT_EQ(r["errors"].size(), 1u);
  EXPECT_EQ(r["errors"][0]["message"], "conditions refused");
  // An error thrown by the hook is placed at the input object, not at the considerRecords field
  // inside it.
  EXPECT_EQ(r["errors"][0]["path"], json::parse(R"(["entity","input"])"));
}

TEST(ArgumentDecodingTest, DecodesInputObjectsWithoutAddingDefaults) {
  Harness h;
  h.RunOne(R"(mutation { disassemble(input: {recordIDs: []}) { triggered } })");
  ASSERT_TRUE(h.root().last_disassemble);
  EXPECT_FALSE(h.root().last_disassemble->CreateConnectionBan);
  EXPECT_TRUE(h.root().last_disassemble->Edges.empty());
  EXPECT_TRUE(h.root().last_disassemble->RecordIDs.empty());
  EXPECT_FALSE(h.root().last_disassemble->Meta.has_value());

  // The single edge object becomes a list of one, the integer 42 becomes the ID text "42", and a
  // null for the boolean is accepted.
  json r =
      h.RunOne(R"(mutation { disassemble(input: {edges: {a: 42, b: "r2"}, createConnectionBan: null,
                        meta: {user: "u", reason: "why"}}) { triggered } })");
  EXPECT_EQ(r["data"], json::parse(R"({"disassemble":{"triggered":true}})"));
  const auto& in = *h.root().last_disassemble;
  ASSERT_EQ(in.Edges.size(), 1u);
  EXPECT_EQ(in.Edges[0].A, "42");
  EXPECT_TRUE(in.RecordIDs.empty());
  ASSERT_TRUE(in.Meta.has_value());
  EXPECT_EQ(in.Meta->Reason, "why");

  model::SearchInput seen;
  h.root().search = [&](model::SearchInput s) {
    seen = s;
    return std::make_shared<model::SearchOutput>();
  };
  h.RunOne(
      R"({ search(input: {parameters: {source: "s", firstName: null, email: "a@b", address: {city: "Bern"}},
                page: 2, sort: {field: "hitScore", direction: DESC}}) { totalCount } })");
  ASSERT_NE(seen.Parameters, nullptr);
  // The null firstName leaves no key behind, just as if it had not been given.
  EXPECT_EQ(model::ToJSON(*seen.Parameters),
            json::parse(R"({"source":"s","email":"a@b","address":{"city":"Bern"}})"));
  EXPECT_EQ(seen.Page, 2);
  // Page was given and is set; the omitted page size stays without a value, so a default has to be
  // applied after decoding.
  EXPECT_FALSE(seen.PageSize.has_value());
  ASSERT_NE(seen.Sort, nullptr);
  EXPECT_EQ(seen.Sort->Direction, model::kSortDirectionDesc);
  EXPECT_FALSE(seen.ConsiderRecords.has_value());
}

// A submission's records reach the resolver in the core's JSON form, from variables and from
// literals alike; a variable used by two fields reaches both whole.
TEST(ArgumentDecodingTest, RecordsArriveInTheirJSONForm) {
  Harness h;
  std::vector<json> seen;
  h.root().submit = [&](model::SubmitInput in) {
    // The input is taken by value, so its records can be moved out.
    for (json& r : in.Records) seen.push_back(std::move(r));
    return std::make_shared<dispatcher::SubmitOutput>();
  };
  // $a is used by both x and z. Exec lets a mutation's fields take the values of their variables,
  // so handing the value over at x would leave z without its record.
  json r = h.RunOne(
      R"(mutation($a: RecordInput!, $b: [RecordInput!]!) {
           x: submit(input: {records: [$a, {id: 7, source: "lit", address: {city: "Bern"}}]}) { recordsAdded }
           y: submit(input: {records: $b}) { recordsAdded }
           z: submit(input: {records: [$a]}) { recordsAdded } })",
      {{"a",
        {{"id", 5},
         {"source", "s"},
         {"firstName", nullptr},
         {"phone", ""},
         {"address", {{"street", "Main 1"}, {"city", nullptr}}},
         {"recordedAt", "2024-03-01T10:15:30.500+01:00"}}},
       {"b", {{{"id", "b1"}, {"source", "s"}, {"lastName", "Ode"}, {"address", json::object()}}}}});
  EXPECT_FALSE(r.contains("errors")) << r.dump();
  // The numeric id turns into text, the null firstName and city are dropped, the empty phone is
  // kept, and the time loses its trailing zeros (30.500 to 30.5) but keeps its +01:00 offset.
  const json a = json::parse(R"({"id":"5","source":"s","phone":"","address":{"street":"Main 1"},
                                 "recordedAt":"2024-03-01T10:15:30.5+01:00"})");
  // The order is fixed because a mutation's root fields run one after another: two records from x,
  // one from y, one from z.
  EXPECT_EQ(seen, (std::vector<json>{
                      a,
                      json::parse(R"({"id":"7","source":"lit","address":{"city":"Bern"}})"),
                      json::parse(R"({"id":"b1","source":"s","lastName":"Ode","address":{}})"),
                      a,
                  }));
}

TEST(ArgumentDecodingTest, OptionalArgumentsReachTheResolverAsAbsent) {
  Harness h;
  // An entity must be returned, or the nested fields that take the optional arguments would not be
  // resolved.
  h.root().entity = [](dispatcher::EntityInput) {
    auto out = std::make_shared<model::EntityOutput>();
    out->Entity = testing::MakeEntity("e1");
    return out;
  };
  h.RunOne(
      R"({ entity(input: {id: "e1"}) { entity { edgeInsights { frequencyDistribution { value } matrix { a } } } } })");
  // Two optionals are nested here: the outer one says that the field's resolver ran, the inner one
  // whether the argument was given.
  ASSERT_TRUE(h.root().last_top.has_value());
  EXPECT_FALSE(h.root().last_top->has_value());
  ASSERT_TRUE(h.root().last_links.has_value());
  EXPECT_FALSE(h.root().last_links->has_value());

  h.RunOne(
      R"({ entity(input: {id: "e1"}) { entity { edgeInsights { frequencyDistribution(top: 3) { value } matrix(links: "R1") { a } } } } })");
  EXPECT_EQ(*h.root().last_top, std::optional<int64_t>(3));
  // The lone string "R1" arrives as a list of one.
  EXPECT_EQ(*h.root().last_links, std::optional<std::vector<std::string>>({"R1"}));

  h.RunOne(
      R"({ entity(input: {id: "e1"}) { entity { edgeInsights { matrix(links: []) { a } } } } })");
  // An empty list is a given value: the inner optional is set and holds no elements, unlike the
  // omitted argument above.
  EXPECT_EQ(*h.root().last_links,
            std::optional<std::vector<std::string>>(std::vector<std::string>{}));
}

// Numbers and texts convert into each other where the value fits, and "TRUE" shows that the letter
// case of a boolean is ignored. Among the refusals, DecodeInt quotes a text it cannot parse while
// DecodeFloat names only its type, and enum values are case-sensitive: "asc" is refused.
TEST(ScalarDecodingTest, CoercesBuiltInScalarsAndRefusesOthers) {
  EXPECT_EQ(DecodeID(json(42)), "42");
  EXPECT_EQ(DecodeInt(json("-17")), -17);
  EXPECT_EQ(DecodeFloat(json(3)), 3.0);
  EXPECT_EQ(DecodeFloat(json("2.5")), 2.5);
  EXPECT_TRUE(DecodeBoolean(json("TRUE")));
  struct Case {
    std::function<void()> decode;
    std::string message;
  } cases[] = {
      {[] { DecodeString(json::array()); }, "[]any is not a string"},
      {[] { DecodeInt(json("1.5")); }, "strconv.ParseInt: parsing \"1.5\": invalid syntax"},
      {[] { DecodeInt(json(true)); }, "bool is not an int64"},
      {[] { DecodeFloat(json("abc")); }, "string is not an float"},
      {[] { DecodeBoolean(json(1.5)); }, "float64 is not a bool"},
      {[] { DecodeSortDirection(json("asc")); }, "asc is not a valid SortDirection"},
  };
  for (const auto& c : cases) {
    try {
      c.decode();
      // Reached only when the decoder returns normally; without it a value wrongly accepted would
      // pass unnoticed.
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(e.Text(), c.message);
    }
  }
}

}  // namespace
}  // namespace server::graph::generated

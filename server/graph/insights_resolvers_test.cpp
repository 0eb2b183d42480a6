// The entity and insights resolvers behind the executable schema, over an entity of a dozen
// records held in memory, compared with values worked out by hand.
#include "server/graph/insights_resolvers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "server/graph/generated/fake_resolvers_test.h"
#include "server/graph/resolver.h"

namespace server::graph {
namespace {

using generated::testing::FakeRoot;
using generated::testing::Harness;
using nlohmann::json;
namespace model = gen::model;

// The fake root of the executor's tests with the real entity and insights resolvers.
class Root : public FakeRoot {
 public:
  gen::EntityResolver& Entity() override { return entity_; }
  gen::EdgeInsightsResolver& EdgeInsights() override { return edge_insights_; }
  gen::RecordInsightsResolver& RecordInsights() override { return record_insights_; }

 private:
  entityResolver entity_;
  edgeInsightsResolver edge_insights_;
  recordInsightsResolver record_insights_;
};

// Builds one record's data. The latitude is stored as text, so the numeric statistics have to
// parse it, and a null lat or recorded_at leaves the key out altogether instead of writing a JSON
// null.
json Person(const std::string& id, const std::string& source, const std::string& first,
            const std::string& last, const std::string& city, const char* lat,
            const char* recorded_at) {
  json data = {{"id", id},
               {"source", source},
               {"firstName", first},
               {"lastName", last},
               {"address", {{"city", city}}}};
  if (lat) data["address"]["lat"] = lat;
  if (recorded_at) data["recordedAt"] = recorded_at;
  return data;
}

// Runs each query through the executor against the entity held in entity_. The expected values in
// the tests depend on the order and spelling of the records built in SetUp, so changing one row
// means reworking several tests.
class InsightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = std::make_shared<Root>();
    // Captures this and reads entity_ when a request runs, not when SetUp does. That is why
    // entity_ may be assigned at the end of SetUp, and why a test may replace it before its next
    // query.
    root->entity = [this](gen::dispatcher::EntityInput) {
      auto out = std::make_shared<model::EntityOutput>();
      out->Entity = entity_;
      return out;
    };
    h_.config().Resolvers = root;
    // Sources split into 5 A, 4 B and 3 C. Cities, compared without case, are Berlin 4, Hamburg 3,
    // Munich 2, and Cologne, Potsdam and Bonn 1 each. r01 and r02 give the same name and city in
    // different case, r08 has neither latitude nor date, and r05 and r07 share the latest date.
    std::vector<json> people = {
        Person("r01", "A", "John", "Doe", "Berlin", "52.5", "2024-01-01T00:00:00Z"),
        Person("r02", "A", "john", "doe", "berlin", "52.5", "2024-02-01T00:00:00Z"),
        Person("r03", "B", "Jane", "Doe", "Hamburg", "53.5", "2024-03-01T00:00:00Z"),
        Person("r04", "B", "Max", "Muster", "Munich", "48.1", "2023-12-01T00:00:00Z"),
        Person("r05", "A", "Anna", "Schmidt", "Berlin", "52.4", "2024-05-01T00:00:00Z"),
        Person("r06", "C", "Paul", "Meyer", "Cologne", "50.9", "2022-06-01T00:00:00Z"),
        Person("r07", "C", "Lena", "Fischer", "Hamburg", "53.6", "2024-05-01T00:00:00Z"),
        Person("r08", "A", "Tom", "Weber", "Potsdam", nullptr, nullptr),
        Person("r09", "B", "Eva", "Wagner", "Munich", "48.2", "2021-01-01T00:00:00Z"),
        Person("r10", "C", "Karl", "Becker", "Bonn", "50.7", "2023-07-01T00:00:00Z"),
        Person("r11", "A", "Mia", "Hoffmann", "Berlin", "52.6", "2020-02-02T00:00:00Z"),
        Person("r12", "B", "Ben", "Schulz", "Hamburg", "53.5", "2024-04-01T00:00:00Z"),
    };
    auto e = std::const_pointer_cast<model::Entity>(
        generated::testing::MakeEntity("e1", std::move(people)));
    // R1 occurs twice, the other links once. r05:r01 is written with the larger ID first, so the
    // matrix test can show that the pair comes out as a=r01, b=r05.
    e->Edges = std::make_shared<const model::api::Edges>(
        model::api::Edges{"r01:r02:R1", "r05:r01:R2", "r03:r12:R1", "r04:r09:R3"});
    e->Duplicates = std::make_shared<const model::api::Duplicates>(
        model::api::Duplicates{{"g:r01", {"r02"}}, {"r10", {"r06"}}});
    entity_ = e;
  }

  // The entity's part of the answer to a selection on it.
  json Entity(const std::string& selection, json* errors = nullptr) {
    json r = h_.RunOne(R"({ entity(input: {id: "e1"}) { entity { )" + selection + " } } }");
    if (errors) {
      *errors = r.value("errors", json::array());
    } else {
      EXPECT_FALSE(r.contains("errors")) << r.dump();
    }
    // r is not const, so indexing a null adds the key with a null value. When a failure nulls the
    // entity, the caller therefore gets a JSON null and no exception.
    return r["data"]["entity"]["entity"];
  }

  Harness h_;
  gen::Ref<model::Entity> entity_;
};

TEST_F(InsightsTest, RecordInsightsChainWithEveryStatistic) {
  const json e = Entity(R"(
    records { id }
    recordInsights {
      count
      records { id }
      filter(conditions: [{field: "source", equals: "a"}]) {
        count
        sort(criteria: [{field: "address.lat", direction: DESC}]) {
          records { id }
          limit(count: 2, offset: 1) { records { id } first { id } last { id } }
        }
        group(fields: ["address.city"]) { count first { id } }
        average(field: "address.lat")
        sum(field: "address.lat")
        min(field: "address.lat")
        max(field: "address.lat")
        median(field: "address.lat")
        standardDeviation(field: "address.lat")
        confidence(field: "address.city")
        countDistinct(fields: ["firstName", "lastName"])
        values(field: "lastName")
        valuesDistinct(field: "lastName")
        flatten(field: "nowhere")
        frequencyDistribution(field: "address.city", direction: DESC) {
          value frequency percentage
        }
        newest(field: "recordedAt") { id }
        oldest(field: "recordedAt") { id }
      }
    })");
  auto ids = [](std::initializer_list<const char*> list) {
    json out = json::array();
    for (const char* id : list) out.push_back({{"id", id}});
    return out;
  };
  EXPECT_EQ(e["records"], e["recordInsights"]["records"]);
  EXPECT_EQ(e["recordInsights"]["count"], 12);

  const json& a = e["recordInsights"]["filter"];  // r01, r02, r05, r08, r11
  EXPECT_EQ(a["count"], 5);
  // Descending: the record without a latitude first, equal values in list order.
  EXPECT_EQ(a["sort"]["records"], ids({"r08", "r11", "r01", "r02", "r05"}));
  EXPECT_EQ(a["sort"]["limit"]["records"], ids({"r11", "r01"}));
  EXPECT_EQ(a["sort"]["limit"]["first"], json({{"id", "r11"}}));
  EXPECT_EQ(a["sort"]["limit"]["last"], json({{"id", "r01"}}));
  // Berlin and berlin fall into one group of r01, r02, r05 and r11; r08 in Potsdam forms the
  // second.
  EXPECT_EQ(a["group"], json::parse(R"([{"count":4,"first":{"id":"r01"}},
                                        {"count":1,"first":{"id":"r08"}}])"));

  // The latitudes of r01, r02, r05 and r11 in list order; r08 has none and counts neither in the
  // sum nor in the divisor. The order matters because sum and average are compared exactly and
  // floating-point addition depends on it. The sum is about 210, the mean about 52.5.
  const double lats[] = {52.5, 52.5, 52.4, 52.6};
  double sum = 0;
  for (double v : lats) sum += v;
  const double mean = sum / 4;
  double squares = 0;
  for (double v : lats) squares += (v - mean) * (v - mean);
  EXPECT_EQ(a["sum"].get<double>(), sum);
  EXPECT_EQ(a["average"].get<double>(), mean);
  EXPECT_EQ(a["min"].get<double>(), 52.4);
  EXPECT_EQ(a["max"].get<double>(), 52.6);
  EXPECT_EQ(a["median"].get<double>(), 52.5);
  // Population form, divided by the 4 values and not by 3: the squares add up to about 0.02, which
  // gives sqrt(0.005), about 0.0707.
  EXPECT_EQ(a["standardDeviation"].get<double>(), std::sqrt(squares / 4));
  // Each city contributes its frequency times its share, over the number of records: (4 * 0.8 + 1
  // * 0.2) / 5 = 0.68.
  EXPECT_DOUBLE_EQ(a["confidence"].get<double>(), (4 * (4.0 / 5) + 1 * (1.0 / 5)) / 5);
  EXPECT_EQ(a["countDistinct"], 4);  // John Doe and john doe are one
  EXPECT_EQ(a["values"], json::parse(R"(["Doe","doe","Schmidt","Weber","Hoffmann"])"));
  EXPECT_EQ(a["valuesDistinct"], json::parse(R"(["Doe","Schmidt","Weber","Hoffmann"])"));
  EXPECT_EQ(a["flatten"], json::array());
  EXPECT_EQ(a["frequencyDistribution"], json::parse(R"([
      {"value":"Berlin","frequency":4,"percentage":0.8},
      {"value":"Potsdam","frequency":1,"percentage":0.2}])"));
  // r08 has no recordedAt and is passed over in both directions. r07 shares r05's date but was
  // filtered out, so no tie arises here.
  EXPECT_EQ(a["newest"], json({{"id", "r05"}}));
  EXPECT_EQ(a["oldest"], json({{"id", "r11"}}));
}

TEST_F(InsightsTest, DefaultsOfOptionalArguments) {
  const json e = Entity(R"(
    recordInsights {
      byCity: frequencyDistribution(field: "address.city") { value frequency }
      top1: frequencyDistribution(field: "address.city", top: 1) { value }
      top0: frequencyDistribution(field: "address.city", top: 0) { value }
      exact: countDistinct(fields: ["address.city"], caseSensitive: true)
      folded: countDistinct(fields: ["address.city"])
      sorted: sort(criteria: [{field: "firstName"}]) { first { id } }
      tail: limit(count: 2, offset: null) { records { id } }
      past: limit(count: 2, offset: 12) { count }
      all: group(fields: []) { count }
    })");
  const json& ri = e["recordInsights"];
  // Ascending by default: least frequent first, ties by first record.
  EXPECT_EQ(ri["byCity"], json::parse(R"([
      {"value":"Cologne","frequency":1}, {"value":"Potsdam","frequency":1},
      {"value":"Bonn","frequency":1}, {"value":"Munich","frequency":2},
      {"value":"Hamburg","frequency":3}, {"value":"Berlin","frequency":4}])"));
  // top cuts after sorting, so in ascending order it keeps the rarest value; Cologne wins the tie
  // of three because r06 precedes r08 and r10.
  EXPECT_EQ(ri["top1"], json::parse(R"([{"value":"Cologne"}])"));
  EXPECT_EQ(ri["top0"], json::array());
  EXPECT_EQ(ri["exact"], 7);
  EXPECT_EQ(ri["folded"], 6);
  EXPECT_EQ(ri["sorted"]["first"], json({{"id", "r05"}}));  // Anna
  EXPECT_EQ(ri["tail"]["records"], json::parse(R"([{"id":"r01"},{"id":"r02"}])"));
  // The offset equals the length of the list, so nothing is left and the result is an empty
  // selection, not an error.
  EXPECT_EQ(ri["past"]["count"], 0);
  EXPECT_EQ(ri["all"], json::parse(R"([{"count":12}])"));
}

TEST_F(InsightsTest, EdgeInsightsFrequenciesAndMatrix) {
  const json e = Entity(R"(
    edgeInsights {
      count
      frequencyDistribution { value frequency percentage }
      desc: frequencyDistribution(direction: DESC, top: 1) { value frequency }
      matrix { a b links }
      r1: matrix(links: "R1") { a b links }
      none: matrix(links: []) { a }
    })");
  const json& ei = e["edgeInsights"];
  EXPECT_EQ(ei["count"], 4);
  EXPECT_EQ(ei["frequencyDistribution"], json::parse(R"([
      {"value":"R2","frequency":1,"percentage":0.25},
      {"value":"R3","frequency":1,"percentage":0.25},
      {"value":"R1","frequency":2,"percentage":0.5}])"));
  EXPECT_EQ(ei["desc"], json::parse(R"([{"value":"R1","frequency":2}])"));
  // Each row of the unfiltered matrix names all five links, false where the pair lacks one, so row
  // starts from this object and turns on the links it is given.
  const json no_link = {
      {"R1", false}, {"R2", false}, {"R3", false}, {"duplicate", false}, {"g:duplicate", false}};
  auto row = [&](const char* a, const char* b, std::initializer_list<const char*> links) {
    json out = {{"a", a}, {"b", b}, {"links", no_link}};
    for (const char* link : links) out["links"][link] = true;
    return out;
  };
  // r01 and r02 are joined by both an edge and a duplicate, and the two merge into one row. Rows
  // run in order of a, then b, with the smaller ID as a.
  EXPECT_EQ(ei["matrix"],
            json::array({row("r01", "r02", {"R1", "g:duplicate"}), row("r01", "r05", {"R2"}),
                         row("r03", "r12", {"R1"}), row("r04", "r09", {"R3"}),
                         row("r06", "r10", {"duplicate"})}));
  // GraphQL coerces the single string "R1" to a one-element list. Pairs without that link drop
  // out, and the rows left carry no other link names.
  EXPECT_EQ(ei["r1"], json::parse(R"([{"a":"r01","b":"r02","links":{"R1":true}},
                                      {"a":"r03","b":"r12","links":{"R1":true}}])"));
  EXPECT_EQ(ei["none"], json::array());
}

// Separates three kinds of empty answer: counts are 0, lists are empty, and single records and the
// statistics asked for are null. None of them may come with an error.
TEST_F(InsightsTest, EmptySelectionsAnswerNullsAndEmptyLists) {
  const json e = Entity(R"(
    recordInsights { filter(conditions: [{field: "source", equals: "none"}]) {
      count records { id } first { id } last { id } newest(field: "recordedAt") { id }
      average(field: "address.lat") median(field: "address.lat")
      standardDeviation(field: "address.lat") confidence(field: "source")
      values(field: "source") frequencyDistribution(field: "source") { value }
      countDistinct(fields: ["source"])
      byCity: group(fields: ["address.city"]) { count }
      all: group(fields: []) { count }
    } })");
  // Grouping by a field makes no group when there are no records, while grouping by no fields
  // still makes one, with count 0.
  EXPECT_EQ(e["recordInsights"]["filter"], json::parse(R"({
      "count":0,"records":[],"first":null,"last":null,"newest":null,
      "average":null,"median":null,"standardDeviation":null,"confidence":null,
      "values":[],"frequencyDistribution":[],"countDistinct":0,
      "byCity":[],"all":[{"count":0}]})"));
}

TEST_F(InsightsTest, FailuresStayInNullableFieldsAndNullTheValueOtherwise) {
  json errors;
  json e = Entity(R"(
    recordInsights {
      count
      average(field: "firstName")
      newest(field: "firstName") { id }
    })",
                  &errors);
  // Both failing fields are nullable, so each becomes null on its own and count keeps its value.
  EXPECT_EQ(e["recordInsights"], json::parse(R"({"count":12,"average":null,"newest":null})"));
  ASSERT_EQ(errors.size(), 2u);
  std::vector<std::string> messages = {errors[0]["message"], errors[1]["message"]};
  EXPECT_THAT(messages,
              ::testing::UnorderedElementsAre(::testing::HasSubstr(R"(invalid number "John")"),
                                              ::testing::HasSubstr(R"(parsing time "John")")));

  // flatten may not be null, so its failure travels up through recordInsights until the entity
  // itself is null, taking id and count with it.
  e = Entity(R"(id recordInsights { count flatten(field: "firstName") })", &errors);
  EXPECT_TRUE(e.is_null());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["message"],
            "invalid type while extracting array from path firstName, received string");
  EXPECT_EQ(errors[0]["path"], json::parse(R"(["entity","entity","recordInsights","flatten"])"));

  // A value that reads as an infinity fails the statistic instead of reaching the response.
  auto huge = std::make_shared<model::Entity>(*entity_);
  huge->APIRecords = std::make_shared<const std::vector<std::shared_ptr<const model::api::Record>>>(
      std::vector<std::shared_ptr<const model::api::Record>>{
          generated::testing::APIRecord(Person("x", "A", "a", "b", "c", "inf", nullptr)),
          generated::testing::APIRecord(Person("y", "A", "a", "b", "c", "1.7e308", nullptr)),
          generated::testing::APIRecord(Person("z", "A", "a", "b", "c", "1.7e308", nullptr))});
  entity_ = huge;
  e = Entity(R"(recordInsights { sum(field: "address.lat")
                   tail: limit(count: 2, offset: 1) { sum(field: "address.lat")
                                                      average(field: "address.lat") } })",
             &errors);
  // The full list fails on inf. The tail drops that record and holds two values of 1.7e308, whose
  // sum of 3.4e308 exceeds the largest double, about 1.8e308. Their average still fits and has to
  // come out as 1.7e308, so it cannot be taken from an overflowing sum.
  EXPECT_EQ(e["recordInsights"],
            json::parse(R"({"sum":null,"tail":{"sum":null,"average":1.7e308}})"));
  ASSERT_EQ(errors.size(), 2u);
  messages = {errors[0]["message"], errors[1]["message"]};
  EXPECT_THAT(messages,
              ::testing::UnorderedElementsAre(
                  "value inf at path address.lat is not a finite number",
                  "sum of the values at path address.lat is beyond the range of a 64-bit float"));
}

TEST_F(InsightsTest, SelectionsChainToAnyDepth) {
  std::string selection = "count";
  for (int i = 0; i < 30; ++i) {
    // Wraps the selection from the inside out, giving 30 levels of sort, limit and filter, 90
    // nested fields in all. The innermost filter selects count twice, which GraphQL merges into
    // one field.
    selection =
        "sort(criteria: [{field: \"lastName\"}]) { limit(count: 11) { filter(conditions: "
        "[{field: \"id\", isNull: false}]) { count " +
        selection + " } } }";
  }
  json errors;
  json e = Entity("recordInsights { " + selection + " }", &errors);
  EXPECT_TRUE(errors.empty()) << errors.dump();
  json level = e["recordInsights"];
  for (int i = 0; i < 30; ++i) {
    level = level["sort"]["limit"]["filter"];
    // The first limit cuts 12 records to 11; the filter keeps them, since each has an id, and the
    // later limits of 11 remove nothing.
    EXPECT_EQ(level["count"], 11) << i;
  }
}

}  // namespace
}  // namespace server::graph

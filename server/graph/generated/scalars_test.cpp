/*
 * Pins the text forms of single scalars and of whole responses. The first tests call FormatFloat
 * and AppendQuoted directly, the next encodes a Response built by hand, and the last runs queries
 * through the harness with fake resolvers. That last test compares once as parsed JSON and once as
 * exact text, because parsing hides key order, number form and escapes.
 */
#include "server/graph/generated/scalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "server/graph/generated/fake_resolvers_test.h"

namespace server::graph::generated {
namespace {

using nlohmann::json;
using testing::Harness;

// The cases sit on both sides of each limit: 123456.5 has decimal exponent 5 and stays plain,
// while 1000000 has 6 and becomes 1e+06; 0.0001 stays plain, while 0.000015 becomes 1.5e-05. The
// sum 0.1 + 0.2 needs 17 digits to read back as the same double.
TEST(FloatFormatTest, ShortestDigitsWithExponentOutsideTheMiddleRange) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {
      {0.5, "0.5"},
      {100000, "100000"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.000015, "1.5e-05"},
      {0.00001, "1e-05"},
      {1, "1"},
      {-2.25, "-2.25"},
      {0, "0"},
      {123456.5, "123456.5"},
      {1e21, "1e+21"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  // An empty optional equals no string, so a missing text fails here too.
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.out) << c.in;
  EXPECT_FALSE(FormatFloat(std::nan("")).has_value());
  EXPECT_FALSE(FormatFloat(std::numeric_limits<double>::infinity()).has_value());
}

TEST(StringFormatTest, EscapesOnlyQuotesBackslashesAndControls) {
  std::string out;
  // The character after \x01 must not be a hex digit, or it would become part of the escape; '<'
  // ends it.
  AppendQuoted(out, "a\"b\\c\td\ne\rf\x01<&>é");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\ne\\rf\\u0001<&>é\"");
}

TEST(ResponseEncodingTest, NonFiniteFloatIsWrittenAsNullWithAnErrorAtItsPath) {
  Response r;
  r.data = nlohmann::ordered_json::parse(R"({"e":{"id":"1","score":1.0}})");
  // JSON text cannot carry NaN, so it is put into the parsed tree afterwards. The finite "big"
  // that follows shows that the walk goes on after a bad float.
  r.data["e"]["score"] = std::nan("");
  r.data["e"]["big"] = 1e6;
  EXPECT_EQ(
      EncodeResponse(r),
      R"({"errors":[{"message":"cannot marshal infinite no NaN float values","path":["e","score"]}],)"
      R"("data":{"e":{"id":"1","score":null,"big":1e+06}}})");
  // Inside a JSON scalar a non-finite number cannot be written at all: the response is abandoned.
  auto leaves = std::make_shared<JSONLeaves>();
  leaves->Add({"e", "any"});
  r.json_leaves = leaves;
  // With score finite again, the NaN inside "any" is the only value left that can cause the throw.
  r.data["e"]["score"] = 1.5;
  r.data["e"]["any"] = nlohmann::ordered_json::array({std::nan("")});
  EXPECT_THROW(EncodeResponse(r), platform::errors::Error);

  r.json_leaves = nullptr;
  r.data = nullptr;
  r.label = "lbl";
  r.path = platform::graphql::language::Path{"a", 2};
  // A has_next of false is still written; only an unset one is left out.
  r.has_next = false;
  EXPECT_EQ(EncodeResponse(r), R"({"data":null,"label":"lbl","path":["a",2],"hasNext":false})");
}

TEST(ScalarOutputTest, WritesTheSchemaScalarFormats) {
  Harness h;
  // The entity is copied so that its fields can be set below. The resolver lambda holds the same
  // pointer, so later changes to e show up in the second query too.
  auto e = std::make_shared<model::Entity>(*testing::MakeEntity(
      "e1", {{{"id", "r1"}, {"source", "s"}, {"recordedAt", "2024-03-01T10:15:30.120+01:00"}},
             {{"id", "r2"}, {"source", "s"}}}));
  // r2 is listed before r1 on purpose: the exact text further down expects r1 first.
  e->Hits =
      std::make_shared<model::api::Hits>(model::api::Hits{{"r2", {"R<2"}}, {"r1", {"R1", "R2"}}});
  e->Duplicates =
      std::make_shared<model::api::Duplicates>(model::api::Duplicates{{"g:r1", {"r3"}}});
  e->Score = 1000000;
  e->Consistency = 0.00001;
  h.root().entity = [e](dispatcher::EntityInput) {
    auto out = std::make_shared<model::EntityOutput>();
    out->Entity = e;
    return out;
  };
  // One value of each kind: number, string, null and object.
  h.root().values = [](std::string) {
    return RecordInsightsResolver::ValueList{json(1), json("x"), json(),
                                             json::parse(R"({"k":[true]})")};
  };
  json r = h.RunOne(R"({ entity(input: {id: "e1"}) { entity {
      hits duplicates score consistency hitScore
      records { recordedAt }
      edgeInsights { matrix { links } }
      recordInsights { values(field: "x") } } } })");
  EXPECT_FALSE(r.contains("errors")) << r.dump();
  // The fraction .120 comes back as .12, and the record without a recordedAt yields null.
  EXPECT_EQ(r["data"]["entity"]["entity"], json::parse(R"({
      "hits": {"r1": ["R1","R2"], "r2": ["R<2"]},
      "duplicates": {"g:r1": ["r3"]},
      "score": 1e6, "consistency": 1e-5, "hitScore": 0,
      "records": [{"recordedAt": "2024-03-01T10:15:30.12+01:00"}, {"recordedAt": null}],
      "edgeInsights": {"matrix": [{"links": {"R1": true, "duplicate": false}}]},
      "recordInsights": {"values": [1, "x", null, {"k": [true]}]}})"));

  // The text itself: floats in the Float form, hits keys in order, and the HTML characters escaped
  // inside JSON scalars but not in String values.
  h.root().values = [](std::string) {
    return RecordInsightsResolver::ValueList{json("a<b"), json()};
  };
  ResponseHandler handler = h.Start(R"({ entity(input: {id: "e1"}) { entity { score consistency
      hits records { id } recordInsights { values(field: "x") } } } })",
                                    json::object(), Context::Background());
  // The records are replaced after Start but before the handler is called, and the expected text
  // holds the new id. The test thus relies on the entity being read no earlier than this.
  e->APIRecords = std::make_shared<std::vector<std::shared_ptr<const model::api::Record>>>(
      std::vector<std::shared_ptr<const model::api::Record>>{
          testing::APIRecord({{"id", "r<1>"}, {"source", "s"}})});
  std::string text = EncodeResponse(*handler(Context::Background()));
  EXPECT_EQ(text, R"({"data":{"entity":{"entity":{"score":1e+06,"consistency":1e-05,)"
                  R"("hits":{"r1":["R1","R2"],"r2":["R\u003c2"]},"records":[{"id":"r<1>"}],)"
                  R"("recordInsights":{"values":["a\u003cb",null]}}}}})");
}

}  // namespace
}  // namespace server::graph::generated

/*
 * Pins the exact JSON text of records, entities, feature flags and filter conditions, and checks
 * that reading it back gives equal values. Expected strings are compared byte for byte, so key
 * order, escaping, number format and the choice between null and empty collections are all part of
 * what is tested. The reading tests also cover keys in a different letter case, unknown keys,
 * nulls and the wording of errors. The fixture fixes the time zone around each test so that local
 * settings can't influence the timestamps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <string>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "plugin-api/api.h"

namespace plugin_api {
namespace {

using platform::errors::Error;
using platform::json::Parse;

// 2025-03-02T14:07:41.5Z
const TimePoint kT = TimePoint(std::chrono::seconds(1740924461)) + std::chrono::milliseconds(500);

// Runs each test with the process in UTC. The environment is shared by the whole process, so these
// tests shouldn't run alongside threads that read it.
class JsonFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    // The C library caches zone data; tzset makes it take up the changed variable.
    tzset();
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(JsonFormsTest, RecordWritesEveryKey) {
  Record bare{"a", Parse(R"({"name":"<Ann>","n":1.5})"), std::nullopt};
  EXPECT_EQ(MarshalRecord(bare),
            R"({"id":"a","data":{"n":1.5,"name":"\u003cAnn\u003e"},"meta":null})");

  Record full = bare;
  // The empty consistency index is expected as null here, because the default options write empty
  // collections that way.
  full.Meta = RecordMeta{kT, std::nullopt, 2, {}};
  EXPECT_EQ(MarshalRecord(full),
            R"({"id":"a","data":{"n":1.5,"name":"\u003cAnn\u003e"},"meta":{)"
            R"("submitTimestamp":"2025-03-02T14:07:41.5Z","assembleTimestamp":null,)"
            R"("version":2,"consistencyIndex":null}})");
  // Entity files write collections that hold nothing as [] and {}.
  full.Meta->ConsistencyIndex = {{"k", {}}};
  // The index now has one key with an empty list, which shows that the option reaches the inner
  // list too: "k" gets [] where the default would give null.
  EXPECT_EQ(MarshalRecord(full, {.empty_as_null = false}),
            R"({"id":"a","data":{"n":1.5,"name":"\u003cAnn\u003e"},"meta":{)"
            R"("submitTimestamp":"2025-03-02T14:07:41.5Z","assembleTimestamp":null,)"
            R"("version":2,"consistencyIndex":{"k":[]}}})");
}

TEST_F(JsonFormsTest, RecordReadsByTheDefaultRules) {
  // The keys "ID", "Data" and "SUBMITTIMESTAMP" must match despite their letter case, and
  // "unknown" must be ignored. 15:07:41.5 at +01:00 is 14:07:41.5 UTC, the same instant as kT.
  Record r =
      UnmarshalRecord(R"({"ID":"a","Data":{"n":1,"list":[2,{"x":3}]},"unknown":true,)"
                      R"("meta":{"SUBMITTIMESTAMP":"2025-03-02T15:07:41.5+01:00","version":4,)"
                      R"("consistencyIndex":{"k":["v1","v2"]}}})");
  EXPECT_EQ(r.ID, "a");
  // Whole numbers in record data must become floats at any depth, here at the top level and in an
  // object inside an array.
  EXPECT_TRUE(r.Data["n"].is_number_float());
  EXPECT_TRUE(r.Data["list"][1]["x"].is_number_float());
  // ASSERT stops the test here if the meta is absent; the lines below dereference it.
  ASSERT_TRUE(r.Meta.has_value());
  EXPECT_EQ(r.Meta->SubmitTimestamp, kT);
  EXPECT_FALSE(r.Meta->AssembleTimestamp.has_value());
  EXPECT_EQ(r.Meta->Version, 4);
  EXPECT_EQ(r.Meta->ConsistencyIndex.at("k"), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_EQ(r.IDWithVersion(), "a:4");
  // Written back, integer-valued floats keep their integer text.
  EXPECT_EQ(UnmarshalRecord(MarshalRecord(r)), r);
  EXPECT_EQ(UnmarshalRecord(R"({"id":"b","meta":null})").Meta, std::nullopt);

  // An input that must be rejected, with the expected error text. An empty message means that an
  // Error is required but its wording isn't checked.
  struct Bad {
    std::string json;
    std::string message;
  };
  for (const Bad& bad : std::vector<Bad>{
           {R"({"id":5})", "cannot read record id: found a number, expected a string"},
           {R"({"id":"a","data":[1]})", "cannot read record data: expected an object"},
           {R"({"id":"a","meta":{"version":"1"}})",
            "cannot read record meta version: found a string, expected a whole number"},
           {R"({"id":"a","meta":{"version":1.5}})",
            "cannot read record meta version: 1.5 is not a whole number"},
           {R"({"id":"a","meta":{"submitTimestamp":"yesterday"}})", ""},
           {R"([1])", "cannot read record: found an array, expected an object"},
       }) {
    try {
      UnmarshalRecord(bad.json);
      // Reached only when nothing was thrown. It records a failure without ending the loop, so the
      // remaining inputs are still tried.
      ADD_FAILURE() << bad.json;
    } catch (const Error& e) {
      if (!bad.message.empty()) {
        EXPECT_EQ(e.Text(), bad.message) << bad.json;
      }
    }
  }
}

TEST_F(JsonFormsTest, EntityKeysInOrder) {
  Entity entity;
  entity.ID = "e1";
  entity.Records = {Record{"a", Json::object(), std::nullopt}};
  entity.Edges = {"a:b:STATIC"};
  entity.Duplicates = {{"g:a", {"c"}}};
  entity.Hits = {{"a", {"r1", "r2"}}};
  // Whole-valued doubles are expected without a decimal point, -1 and 1, while 0.75 keeps its
  // fraction.
  entity.Consistency = -1;
  entity.Score = 0.75;
  entity.HitScore = 1;
  std::string text = MarshalEntity(entity);
  EXPECT_EQ(text,
            R"({"id":"e1","records":[{"id":"a","data":{},"meta":null}],"edges":["a:b:STATIC"],)"
            R"("duplicates":{"g:a":["c"]},"hits":{"a":["r1","r2"]},"consistency":-1,)"
            R"("score":0.75,"hitScore":1})");
  EXPECT_EQ(EntityFromJson(Parse(text)), entity);
  // A default entity run through both settings: the four collections switch from null to [] or {},
  // while the empty ID and the zeros stay the same.
  EXPECT_EQ(MarshalEntity(Entity{}),
            R"({"id":"","records":null,"edges":null,"duplicates":null,"hits":null,)"
            R"("consistency":0,"score":0,"hitScore":0})");
  EXPECT_EQ(MarshalEntity(Entity{}, {.empty_as_null = false}),
            R"({"id":"","records":[],"edges":[],"duplicates":{},"hits":{},)"
            R"("consistency":0,"score":0,"hitScore":0})");
}

TEST_F(JsonFormsTest, FeaturesKeepAbsentApartFromFalse) {
  // One flag false, one true and five left absent, so the output has to show three distinct
  // states.
  Features f;
  f.EntityEdges = false;
  f.EntityScore = true;
  platform::json::Writer w;
  WriteFeatures(w, f);
  EXPECT_EQ(w.str(),
            R"({"entityConsistency":null,"entityDuplicates":null,"entityEdges":false,)"
            R"("entityHits":null,"entityHitScore":null,"entityRecords":null,"entityScore":true})");
  EXPECT_EQ(FeaturesFromJson(Parse(w.str())), f);
  EXPECT_EQ(FeaturesFromJson(Parse(R"({"ENTITYHITS":true})")).EntityHits, true);
  EXPECT_EQ(FeaturesFromJson(Json()), Features{});
}

TEST_F(JsonFormsTest, FilterConditionRoundTrip) {
  FilterCondition c;
  c.Path = "data.name";
  // Sets one criterion of several kinds: a JSON value, a number, a time and a flag. CaseSensitive
  // is false on purpose, since a writer that confused false with absent would print null.
  c.Equals = Json("x");
  c.LessEquals = 2.5;
  c.Since = kT;
  c.CaseSensitive = false;
  platform::json::Writer w;
  WriteFilterCondition(w, c);
  EXPECT_EQ(w.str(), R"({"Path":"data.name","Equals":"x","IsNull":null,"StartsWith":null,)"
                     R"("EndsWith":null,"LikeRegex":null,"LessThan":null,"LessEquals":2.5,)"
                     R"("GreaterThan":null,"GreaterEquals":null,"After":null,)"
                     R"("Since":"2025-03-02T14:07:41.5Z","Before":null,"Until":null,"Invert":null,)"
                     R"("CaseSensitive":false})");
  EXPECT_EQ(FilterConditionFromJson(Parse(w.str())), c);
  // Lower-case keys must match, and the null under "equals" must leave the criterion absent rather
  // than set to a JSON null.
  std::vector<FilterCondition> list =
      FilterConditionsFromJson(Parse(R"([{"path":"a","equals":null,"invert":true}])"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Path, "a");
  EXPECT_FALSE(list[0].Equals.has_value());
  EXPECT_EQ(list[0].Invert, true);
  // The string "1" is not converted to a number, and the error from a single element must come
  // through the list reader.
  EXPECT_THROW(FilterConditionsFromJson(Parse(R"([{"LessThan":"1"}])")), Error);
}

}  // namespace
}  // namespace plugin_api

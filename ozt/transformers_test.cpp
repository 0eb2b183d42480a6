// Every routing, list and generating transformer kind in one configuration loaded by NewEngine:
// record values are resolved through the value graph under an index and a search rule set.
#include <gtest/gtest.h>

#include <fstream>

#include "ozt/engine.h"
#include "ozt/engine_test.h"

namespace ozt {
namespace {

std::unique_ptr<Engine> Load() {
  std::ifstream in("testdata/transformers.json");
  return NewEngine(Bg(), in);
}

TEST(TransformersTest, ResolveRecordValuesEndToEnd) {
  auto engine = Load();
  const Json record = {{"name", {{"first", "Anna"}, {"last", "Berg"}, {"nickname", "Ann"}}},
                       {"tags", {"VIP", "new", "Gold"}},
                       {"birth", {{"date", "1985-05"}, {"day", 17.0}}}};
  JsonInput input("A1", record);

  resolver::Values stored = engine->RuleSet(RuleSetIndex, "default").Resolve(Bg(), input).values;
  EXPECT_EQ(stored.at("topTag"), Json::array({"gold"}));  // kept, sorted, sliced
  EXPECT_EQ(stored.at("a"), "berg");                      // swapped while indexing
  EXPECT_EQ(stored.at("b"), "anna");
  EXPECT_EQ(stored.at("fullName"), "anna berg");
  EXPECT_EQ(stored.at("callName"), "ann anna");
  EXPECT_EQ(stored.at("indexWords"), Json::array({"anna", "berg"}));
  EXPECT_EQ(stored.at("otherWords"), nullptr);
  EXPECT_EQ(stored.at("dob"), "1985-05-17");
  EXPECT_EQ(stored.at("birthYear"), "1985");
  EXPECT_EQ(stored.at("source"), "crm");
  EXPECT_EQ(engine->RuleSet(RuleSetIndex, "default").Index(Bg(), input).AsStrings(),
            (std::map<std::string, std::vector<std::string>>{{"byName:anna berg", {"A1"}}}));

  resolver::Values searched = engine->RuleSet(RuleSetSearch, "default").Resolve(Bg(), input).values;
  EXPECT_EQ(searched.at("a"), "anna");
  EXPECT_EQ(searched.at("b"), "berg");
  EXPECT_EQ(searched.at("indexWords"), nullptr);
  EXPECT_EQ(searched.at("otherWords"), Json::array({"anna", "berg"}));

  // Without a last name the required join input is missing; an impossible date is refused.
  JsonInput partial("A2", {{"name", {{"first", "Anna"}}}, {"birth", {{"date", "1985-02-30"}}}});
  resolver::Values values = engine->RuleSet(RuleSetIndex, "default").Resolve(Bg(), partial).values;
  EXPECT_EQ(values.at("fullName"), nullptr);
  EXPECT_EQ(values.at("callName"), "anna");
  EXPECT_EQ(values.at("indexWords"), nullptr);
  EXPECT_EQ(values.at("topTag"), nullptr);
  EXPECT_EQ(values.at("dob"), nullptr);
  EXPECT_EQ(values.at("source"), "crm");
}

}  // namespace
}  // namespace ozt

// One configuration that uses every comparer kind and every index and matcher strategy of the
// token matcher, built through NewEngine: records are indexed into the keys the strategies give
// and scored into hits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "ozt/engine.h"
#include "ozt/engine_test.h"
#include "ozt/phonetic/phonetic.h"

namespace ozt {
namespace {

using Text = std::map<std::string, std::vector<std::string>>;

std::unique_ptr<Engine> TokenEngine() {
  std::ifstream in("testdata/token_rules.json");
  EXPECT_TRUE(in.good());
  return NewEngine(Bg(), in);
}

const Json kStoredPerson = Json::parse(R"({"name": "Meyer Bob", "first": "Bob", "last": "Meyer",
                                     "street": "21st Main Street North", "city": "Berlin"})");
const Json kSearched = Json::parse(R"({"name": "Bob Maier", "first": "Robert", "last": "Meier",
                                       "street": "Twenty-first Main Street", "city": "Berlinn"})");

TEST(TokenMatchingTest, EveryComparerAndStrategyThroughTheEngine) {
  auto engine = TokenEngine();
  const RuleSet stored_rules = engine->RuleSet(RuleSetIndex, "default");
  const RuleSet search_rules = engine->RuleSet(RuleSetSearch, "default");
  JsonInput stored("A1", kStoredPerson);
  JsonInput searched("x", kSearched);
  const index::Index stored_index = stored_rules.Index(Bg(), stored);
  const index::Index searched_index = search_rules.Index(Bg(), searched);

  const std::string berlin = phonetic::Algorithms().at("cologne")("berlin");
  const std::string street = "twenty-first main street north";
  EXPECT_EQ(stored_index.AsStrings(),
            (Text{
                // nickname: bob stands for robert
                {"first:robert", {"A1:bob"}},
                // dynamic distance over soundex: the soundex code
                {"last:M600", {"A1:meyer"}},
                // categories: the unlisted tokens twenty and first alone, nothing for the
                // middle-weight north without a partner, nothing for main and street
                {"street:twenty:", {"A1:" + street}},
                {"street:first:", {"A1:" + street}},
                // distance: one block for all
                {"city:", {"A1:berlin"}},
                // soundex codes of the sorted token pair
                {"name:B100:M600", {"A1:meyer bob"}},
                // similarity with variations: a stored record only under its own code
                {"cityVariations:" + berlin, {"A1:berlin"}},
                // distinct: one block for all
                {"cityDiffers:", {"A1:berlin"}},
            }));

  const Text searched_text = searched_index.AsStrings();
  EXPECT_EQ(searched_text.at("first:robert"), std::vector<std::string>{"x:robert"});
  EXPECT_EQ(searched_text.at("last:M600"), std::vector<std::string>{"x:meier"});
  EXPECT_EQ(searched_text.at("street:twenty:"),
            std::vector<std::string>{"x:twenty-first main street"});
  EXPECT_EQ(searched_text.at("name:B100:M600"), std::vector<std::string>{"x:bob maier"});
  // A looked-up value spreads over the codes of its variations, its own among them.
  size_t variation_keys = 0;
  for (const auto& [key, values] : searched_text) {
    if (key.starts_with("cityVariations:")) ++variation_keys;
  }
  EXPECT_GT(variation_keys, 1u);
  EXPECT_EQ(searched_text.count("cityVariations:" + berlin), 1u);

  EXPECT_EQ(search_rules.Matches(stored_index, searched_index),
            (Hits{{"A1",
                   {
                       {"first", 29},           // bob / robert: 2 of 7 bigrams shared
                       {"last", 50},            // meyer / meier: one edit at length 5
                       {"street", 88},          // weighted 45 of 48; 6 of 52 bigrams differ
                       {"city", 91},            // one edit; 1 of 11 bigrams differs
                       {"name", 38},            // the tokens pair up crosswise; 10 of 16 differ
                       {"cityVariations", 91},  // Jaro-Winkler above 0.8
                       {"cityDiffers", 91},     // the cities differ
                   }}}));

  // Equal values: distinct refuses, the others score 100 without asking their comparers.
  JsonInput twin("x", kStoredPerson);
  const Hits twins = search_rules.Matches(stored_index, search_rules.Index(Bg(), twin));
  EXPECT_EQ(twins.at("A1").count("cityDiffers"), 0u);
  EXPECT_EQ(twins.at("A1").at("street"), 100);
  EXPECT_EQ(twins.at("A1").size(), 6u);
}

}  // namespace
}  // namespace ozt

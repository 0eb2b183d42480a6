#include "ozt/comparer/nickname/nickname.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::comparer::nickname {
namespace {

using Json = platform::json::Json;

std::vector<index::Key> Keys(const Comparer& c, const std::string& token) {
  return c.Index(platform::context::Context::Background(), token, {});
}

TEST(NicknameComparerTest, NicknamesMeetTheirFullForm) {
  auto c = NewComparer(config::Attributes(Json{{"removeCommon", false}}));
  EXPECT_EQ(c->Compare("Clem", "CLEMENTINE"), 100);
  EXPECT_EQ(c->Compare("mort", "Morty"), 100);  // two nicknames of one name
  EXPECT_EQ(c->Compare("anna", "berta"), 0);
  EXPECT_EQ(Keys(*c, "Zeph"), std::vector<index::Key>{index::Key("zephaniah")});
  EXPECT_EQ(Keys(*c, "Ünal"), std::vector<index::Key>{index::Key("ünal")});
}

TEST(NicknameComparerTest, FoldsApplyAfterTheList) {
  const Json folds = Json::array({{{"from", "rn"}, {"to", "m"}}, {{"from", "1"}, {"to", "l"}}});
  auto c = NewComparer(config::Attributes(Json{{"removeCommon", false}, {"folds", folds}}));
  // A nickname and its full form meet under one key although only the full form holds "rn".
  EXPECT_EQ(Keys(*c, "Bernie"), Keys(*c, "Bernard"));
  EXPECT_EQ(Keys(*c, "Bernie"), std::vector<index::Key>{index::Key("bemard")});
  EXPECT_EQ(c->Compare("bernie", "Bemard"), 100);
  // A scanned nickname is looked up with its folds applied.
  EXPECT_EQ(Keys(*c, "Bi11"), Keys(*c, "William"));
  EXPECT_EQ(c->Compare("bi11", "william"), 100);
  EXPECT_EQ(c->Compare("bernie", "william"), 0);
  auto plain = NewComparer(config::Attributes(Json{{"removeCommon", false}}));
  EXPECT_EQ(Keys(*plain, "Bernie"), std::vector<index::Key>{index::Key("bernard")});
  try {
    NewComparer(config::Attributes(
        Json{{"removeCommon", false}, {"folds", Json::array({{{"from", ""}, {"to", "m"}}})}}));
    ADD_FAILURE() << "no error for an empty fold";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "a fold needs a text to replace");
  }
}

TEST(NicknameComparerTest, CommonNamesReduceToNothing) {
  auto c = NewComparer(
      config::Attributes(Json{{"removeCommon", true}, {"preset", "US_FIRST_NAME"}, {"topN", 2.0}}));
  EXPECT_EQ(c->Compare("Michael", "JAMES"), 100);  // both among the two most common names
  EXPECT_TRUE(Keys(*c, "michael").empty());
  EXPECT_EQ(Keys(*c, "clem"), std::vector<index::Key>{index::Key("clementine")});
}

TEST(NicknameComparerTest, ConstructionErrors) {
  for (const auto& [attributes, error] : std::vector<std::pair<Json, std::string>>{
           {Json::object(), "value for attribute key removeCommon does not exist"},
           {{{"removeCommon", true}, {"preset", "US_FIRST_NAME"}},
            "value for attribute key topN does not exist"},
           {{{"removeCommon", true}, {"preset", "US_STATE"}, {"topN", 1.0}},
            "open presets/common/US_STATE.csv: file does not exist"},
       }) {
    try {
      NewComparer(config::Attributes(attributes));
      ADD_FAILURE() << "no error for " << attributes;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(e.Text(), error);
    }
  }
}

}  // namespace
}  // namespace ozt::comparer::nickname

#include "ozt/comparer/nickname/nickname.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// A short form of several names meets each of them; the full names stay apart, and a name with
// one form keeps one key.
TEST(NicknameComparerTest, ShortFormsOfSeveralNames) {
  auto c = NewComparer(config::Attributes(Json{{"removeCommon", false}}));
  struct Case {
    const char* a;
    const char* b;
    uint8_t score;
  };
  const Case cases[] = {
      {"Chris", "Christopher", 100}, {"chris", "Christina", 100}, {"Christopher", "Christina", 0},
      {"Kate", "Catherine", 100},    {"Kate", "Katherine", 100},  {"Catherine", "Katherine", 0},
      {"Sam", "Samuel", 100},        {"sam", "Samantha", 100},    {"Samuel", "Samantha", 0},
      {"Cindy", "Cynthia", 100},     {"Billy", "William", 100},   {"Billy", "Robert", 100},
      {"Chris", "Kate", 0},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(c->Compare(k.a, k.b), k.score) << k.a << " " << k.b;
    EXPECT_EQ(c->Compare(k.b, k.a), k.score) << k.b << " " << k.a;
    // Tokens that compare equal share an index key.
    std::vector<index::Key> a = Keys(*c, k.a);
    std::vector<index::Key> b = Keys(*c, k.b);
    bool shared = std::any_of(a.begin(), a.end(), [&](const index::Key& key) {
      return std::find(b.begin(), b.end(), key) != b.end();
    });
    EXPECT_EQ(shared, k.score == 100) << k.a << " " << k.b;
  }
  std::vector<index::Key> chris = Keys(*c, "Chris");
  EXPECT_GT(chris.size(), 2u);
  EXPECT_EQ(chris.front(), index::Key(c->CanonicalForm("chris")));
  EXPECT_EQ(Keys(*c, "Christopher"), std::vector<index::Key>{index::Key("christopher")});
}

TEST(NicknameComparerTest, FoldsApplyAfterTheList) {
  const Json folds = Json::array({{{"from", "rn"}, {"to", "m"}}, {{"from", "1"}, {"to", "l"}}});
  auto c = NewComparer(config::Attributes(Json{{"removeCommon", false}, {"folds", folds}}));
  // A nickname and its full form meet under one key although only the full form holds "rn".
  EXPECT_EQ(Keys(*c, "Bernie"), Keys(*c, "Bernard"));
  EXPECT_EQ(Keys(*c, "Bernie"), std::vector<index::Key>{index::Key("bemard")});
  EXPECT_EQ(c->Compare("bernie", "Bemard"), 100);
  // A scanned nickname is looked up with its folds applied.
  EXPECT_EQ(Keys(*c, "Bi11"), Keys(*c, "Bill"));
  EXPECT_EQ(c->Compare("bi11", "william"), 100);
  EXPECT_EQ(c->Compare("bernie", "william"), 0);
  // A scanned short form of several names ("Bi11y": Robert and William) finds all of them.
  EXPECT_EQ(c->Compare("Bi11y", "robert"), 100);
  EXPECT_EQ(c->Compare("Bi11y", "William"), 100);
  EXPECT_EQ(c->Compare("Bi11y", "Bernard"), 0);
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

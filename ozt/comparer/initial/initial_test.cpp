#include "ozt/comparer/initial/initial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozt::comparer::initial {
namespace {

TEST(InitialComparerTest, AnInitialMeetsTheNamesItBegins) {
  auto c = NewComparer();
  struct Case {
    std::string a, b;
    uint8_t want;
  };
  for (const Case& tc : std::vector<Case>{
           {"anna", "anna", 100},
           {"a", "anna", 100},
           {"anna", "a.", 100},
           {"a.", "a", 100},
           {"ö", "özlem", 100},  // a letter of two bytes
           {"anna", "alma", 0},  // two names, one first letter
           {"a", "berta", 0},
           {"o", "özlem", 0},
           {"ab", "abigail", 0},  // two letters are no initial
           {"", "anna", 0},
           {"", "", 100},
       }) {
    EXPECT_EQ(c->Compare(tc.a, tc.b), tc.want) << tc.a << " / " << tc.b;
    EXPECT_EQ(c->Compare(tc.b, tc.a), tc.want) << tc.b << " / " << tc.a;
  }
}

TEST(InitialComparerTest, TheKeyIsTheFirstLetter) {
  auto c = NewComparer();
  auto keys = [&](const std::string& token) {
    return c->Index(platform::context::Context::Background(), token, {});
  };
  EXPECT_EQ(keys("anna"), std::vector<index::Key>{index::Key("a")});
  EXPECT_EQ(keys("a."), std::vector<index::Key>{index::Key("a")});
  EXPECT_EQ(keys("özlem"), std::vector<index::Key>{index::Key("ö")});
  EXPECT_TRUE(keys("").empty());
}

}  // namespace
}  // namespace ozt::comparer::initial

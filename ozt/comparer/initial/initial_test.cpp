/*
 * Runs the initial comparer first alone and then around a one-edit comparer. The first test fixes
 * which pairs match and that the key is the first letter; the second shows that the inner comparer
 * adds matches and takes over the keys, while the initial rule still applies to pairs it refuses.
 */
#include "ozt/comparer/initial/initial.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozt/comparer/distance/distance.h"
#include "platform/errors/errors.h"

namespace ozt::comparer::initial {
namespace {

using Json = platform::json::Json;

comparer::Provider Inner() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id == "oneEdit") {
      return distance::NewComparer(
          config::Attributes(Json{{"algorithm", "damerauLevenshtein"}, {"allowedDistance", 1.0}}),
          debug::ComparerNone());
    }
    throw platform::errors::Errorf("comparer {} does not exist", id);
  };
}

// The context carries no rule set type; neither the initial comparer nor the inner one used here
// needs it for these keys.
std::vector<index::Key> Keys(const Comparer& c, const std::string& token) {
  return c.Index(platform::context::Context::Background(), token, {});
}

TEST(InitialComparerTest, AnInitialMeetsTheNamesItBegins) {
  // No "comparerID", so the provider is not called and only the initial rule is at work.
  auto c = NewComparer(Inner(), config::Attributes());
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
    // Either token may be the initial, so each pair is tried both ways round.
    EXPECT_EQ(c->Compare(tc.b, tc.a), tc.want) << tc.b << " / " << tc.a;
  }
  EXPECT_EQ(Keys(*c, "anna"), std::vector<index::Key>{index::Key("a")});
  // The full stop is not part of the key; otherwise "a." and "anna" would have no key in common.
  EXPECT_EQ(Keys(*c, "a."), std::vector<index::Key>{index::Key("a")});
  EXPECT_EQ(Keys(*c, "özlem"), std::vector<index::Key>{index::Key("ö")});
  EXPECT_TRUE(Keys(*c, "").empty());
}

TEST(InitialComparerTest, AroundAnotherComparer) {
  auto c = NewComparer(Inner(), config::Attributes(Json{{"comparerID", "oneEdit"}}));
  EXPECT_GT(c->Compare("anna", "ana"), 0);  // the inner comparer's match
  // At least two edits apart, so the inner comparer gives 0 and the 100 comes from the initial
  // rule.
  EXPECT_EQ(c->Compare("a.", "anna"), 100);
  // Two substitutions are too many for the inner comparer, and neither token is an initial.
  EXPECT_EQ(c->Compare("anna", "alma"), 0);
  EXPECT_EQ(c->Compare("b", "anna"), 0);
  // The inner comparer's keys: an initial meets its name through a rule's other keys.
  auto inner = Inner()("oneEdit");
  // Equality, not containment: no first-letter key is added to the inner ones.
  EXPECT_EQ(Keys(*c, "anna"), inner->Index(platform::context::Context::Background(), "anna", {}));
  try {
    NewComparer(Inner(), config::Attributes(Json{{"comparerID", "missing"}}));
    ADD_FAILURE() << "no error for a missing comparer";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "comparer missing does not exist");
  }
}

}  // namespace
}  // namespace ozt::comparer::initial

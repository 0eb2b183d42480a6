/*
 * Checks the choice, order and wording of suggestions, and the text that Inspect makes of JSON
 * values in the way JavaScript shows them.
 */
#include "platform/graphql/language/suggestions.h"

#include <gtest/gtest.h>

#include "platform/graphql/language/inspect.h"

namespace platform::graphql::language {
namespace {

TEST(SuggestionsTest, NearestNamesFirstAtMostFive) {
  // Three letters allow a distance of 2: "name" is one insertion away, while the other names need
  // more than two edits.
  EXPECT_EQ(SuggestionList("nam", {"id", "name", "kind", "owner"}),
            (std::vector<std::string>{"name"}));
  // All at distance 1 here: in natural order, digit runs by value (f2 before f10).
  EXPECT_EQ(SuggestionList("f1", {"f10", "F1", "f2", "x1", "g"}),
            (std::vector<std::string>{"F1", "f2", "f10", "x1"}));
  EXPECT_EQ(SuggestionList("ab", {"ba"}), (std::vector<std::string>{"ba"}));  // a transposition
  EXPECT_TRUE(SuggestionList("zzzz", {"name"}).empty());
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"a"}), " Did you mean \"a\"?");
  EXPECT_EQ(DidYouMean({"a", "b"}, "the enum value"),
            " Did you mean the enum value \"a\" or \"b\"?");
  EXPECT_EQ(DidYouMean({"a", "b", "c", "d", "e", "f"}),
            " Did you mean \"a\", \"b\", \"c\", \"d\", or \"e\"?");
}

TEST(InspectTest, ValuesAsTheReferenceShowsThem) {
  using nlohmann::ordered_json;
  struct Case {
    ordered_json value;
    std::string text;
  };
  // Integer keys come first in numeric order, as in JavaScript. Lists and objects on the third
  // level are cut to [Array] and [Object] unless empty, and the large integer shows the rounding
  // of a double.
  const Case cases[] = {
      {ordered_json::parse(R"({"b": 1, "a": {"address": {}}, "2": [], "1": "x\ny"})"),
       R"({ 1: "x\ny", 2: [], b: 1, a: { address: {} } })"},
      {ordered_json::parse(R"([[[1]], {"a": {"b": 1}}, [[]]])"),
       "[[[Array]], { a: [Object] }, [[]]]"},
      {ordered_json::parse("[1,2,3,4,5,6,7,8,9,10,11]"),
       "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ... 1 more item]"},
      {ordered_json::parse("[1.0, -0.0, 1e21, 1.5e-7, 12345678901234567890, null, true]"),
       "[1, 0, 1e+21, 1.5e-7, 12345678901234567000, null, true]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Inspect(c.value), c.text) << c.value.dump();
}

}  // namespace
}  // namespace platform::graphql::language

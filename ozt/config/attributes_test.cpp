/*
 * Pins down how Attributes converts, defaults and refuses values, including the exact error texts.
 * Most cases parse a small JSON object through Make and call accessors on it; ErrorOf gives the
 * text of the error thrown by the lambda. A changed message in the accessors therefore breaks
 * these tests even when the behaviour stays the same.
 */
#include "ozt/config/attributes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Goes through the public constructor, so integers in the literals are floats by the time an
// accessor sees them.
Attributes Make(const char* json) { return Attributes(platform::json::Parse(json)); }

using platform::errors::ErrorOf;

TEST(AttributesTest, IntTruncatesAndReadsNumericStrings) {
  // The out-of-range values come once as a number and once as a string, so both routes through
  // Float reach the clamp.
  Attributes a = Make(R"({"a": 2.9, "b": -2.9, "c": "7", "d": "7.5", "e": "x", "f": true,
                          "g": 1e300, "h": "-1e300"})");
  EXPECT_EQ(a.Int("a"), 2);
  EXPECT_EQ(a.Int("b"), -2);
  EXPECT_EQ(a.Int("c"), 7);
  EXPECT_EQ(a.Int("d"), 7);
  EXPECT_EQ(ErrorOf([&] { a.Int("e"); }), "invalid number \"x\": invalid syntax");
  EXPECT_EQ(ErrorOf([&] { a.Int("f"); }), "invalid type bool for attribute key f");
  // Out of the int64 range: clamped, never undefined.
  EXPECT_EQ(a.Int("g"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(a.Int("h"), std::numeric_limits<int64_t>::min());
  // JSON text cannot spell not-a-number, so the object is built in code; a brace list holding a
  // pair that starts with a string becomes an object.
  Attributes nan(platform::json::Json{{"n", std::nan("")}});
  EXPECT_EQ(ErrorOf([&] { nan.Int("n"); }), "value for attribute key n is not a number");
}

TEST(AttributesTest, FloatNumberReader) {
  Attributes a = Make(R"({"s": "1e3", "n": 3, "l": [1]})");
  EXPECT_EQ(a.Float("s"), 1000);
  EXPECT_EQ(a.Float("n"), 3);
  EXPECT_EQ(ErrorOf([&] { a.Float("l"); }), "invalid type []any for attribute key l");
}

TEST(AttributesTest, PresentNullIsATypeErrorNotTheDefault) {
  Attributes a = Make(R"({"k": null})");
  // The key exists, so Has is true and the default is skipped; String then refuses the null.
  EXPECT_EQ(ErrorOf([&] { a.StringWithDefault("k", "d"); }),
            "invalid type <nil> for attribute key k");
  EXPECT_EQ(ErrorOf([&] { a.IntWithDefault("k", 1); }), "invalid type <nil> for attribute key k");
  EXPECT_EQ(ErrorOf([&] { a.BoolWithDefault("k", true); }),
            "invalid type <nil> for attribute key k");
  // The list accessors fail in Slice, which words its error differently from the scalar accessors.
  EXPECT_EQ(ErrorOf([&] { a.StringSliceWithDefault("k", {}); }),
            "value for attribute key k is not a list");
  EXPECT_TRUE(a.Any("k").is_null());
}

TEST(AttributesTest, MissingAttributesMember) {
  Attributes none;
  Attributes null_object(nullptr);
  // Both ways to get a map without keys must act alike: the default constructor, which owns no
  // tree, and a JSON null turned into an empty object.
  for (const Attributes* a : {&none, &null_object}) {
    EXPECT_EQ(a->StringWithDefault("x", "d"), "d");
    EXPECT_EQ(a->IntWithDefault("x", 4), 4);
    EXPECT_EQ(a->FloatWithDefault("x", 0.5), 0.5);
    EXPECT_TRUE(a->BoolWithDefault("x", true));
    EXPECT_THAT(a->StringSliceWithDefault("x", {"a"}), ElementsAre("a"));
    EXPECT_EQ(ErrorOf([&] { a->String("x"); }), "value for attribute key x does not exist");
    EXPECT_EQ(ErrorOf([&] { a->Any("x"); }), "value for attribute key x does not exist");
  }
}

// Unlike Float, which reads numeric strings, Bool takes no text form.
TEST(AttributesTest, BoolRefusesWords) {
  Attributes a = Make(R"({"b": "true"})");
  EXPECT_EQ(ErrorOf([&] { a.Bool("b"); }), "invalid type string for attribute key b");
}

TEST(AttributesTest, Lists) {
  Attributes a = Make(R"({"empty": [], "mixed": ["a", 1], "plain": "a",
                          "floats": [1, "2.5"], "bools": [true], "bad": ["x"],
                          "maps": [{}, 3], "objs": [{"k": 1}]})");
  EXPECT_TRUE(a.StringSlice("empty").empty());
  // Entry positions in the messages count from zero: the number 1 is the second element, hence
  // entry 1.
  EXPECT_EQ(ErrorOf([&] { a.StringSlice("mixed"); }),
            "entry 1 for list attribute key mixed is not a string");
  EXPECT_EQ(ErrorOf([&] { a.StringSlice("plain"); }),
            "value for attribute key plain is not a list");
  EXPECT_THAT(a.FloatSlice("floats"), ElementsAre(1, 2.5));
  EXPECT_EQ(ErrorOf([&] { a.FloatSlice("bools"); }),
            "entry 0 for list attribute key bools is not a float: invalid type");
  // The parser's own message follows the added key and position.
  EXPECT_EQ(ErrorOf([&] { a.FloatSlice("bad"); }),
            "entry 0 for list attribute key bad is not a float: invalid number \"x\": invalid "
            "syntax");
  EXPECT_EQ(ErrorOf([&] { a.AttributesSlice("maps"); }),
            "entry 1 for list attribute key maps is not a map");
  std::vector<Attributes> objs = a.AttributesSlice("objs");
  ASSERT_EQ(objs.size(), 1u);
  // Reads through a child view that shares the parent's tree.
  EXPECT_EQ(objs[0].Int("k"), 1);
}

TEST(AttributesTest, NestedMapAndFloatNumbers) {
  Attributes a = Make(R"({"m": {"n": 1}, "s": "x"})");
  Attributes m = a.Map("m");
  EXPECT_TRUE(m.Any("n").is_number_float()) << "the reader makes no integers";
  EXPECT_EQ(ErrorOf([&] { a.Map("s"); }),
            "invalid type string for attribute key s, expected a map");
  // The constructor takes only an object or null, so even an empty list is refused.
  EXPECT_THROW((void)Attributes(platform::json::Json::array()), platform::errors::Error);
}

}  // namespace
}  // namespace ozt::config

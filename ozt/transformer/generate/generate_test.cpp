/*
 * Exercises the transformer from outside: a JSON object of attributes goes through NewTransformer,
 * the "default" output pin is called with a context and some data, and the result is compared with
 * literal JSON. Build does that wiring for the value tests, which cover exact results, the upper
 * end of the 64-bit range and random draws. The failure tests call NewTransformer and Configure
 * directly and compare the whole error text, so rewording a message breaks them.
 */
#include "ozt/transformer/generate/generate.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::transformer::generate {
namespace {

using Json = platform::json::Json;

using platform::errors::ErrorOf;

// The output pin is taken before Configure wires the input, so the pin has to see wiring that
// arrives later. The transformer itself goes out of scope on return, and the pin must keep working
// through the state it shares.
pin::Pin Build(const Json& attributes) {
  auto t = NewTransformer(config::Attributes(attributes), debug::TransformerNone());
  pin::Pin out = t->OutputPins().MustGet("default");
  t->Configure(pin::NewPinsWithDefault(pin::Identity()));
  return out;
}

TEST(GenerateTest, Strategies) {
  const auto ctx = pin::Context::Background();
  struct Case {
    Json attributes;
    Json want;
  };
  // A fractional bound is cut to its whole part, so 2.9 to 3 yields "2" and "3". Equal bounds are
  // valid and give one number. An empty static text is expected as null, not as "".
  const Case cases[] = {
      {{{"strategy", "numberrange"}, {"min", 1}, {"max", 3}}, Json::array({"1", "2", "3"})},
      {{{"strategy", "numberrange"}, {"min", 5}, {"max", 5}}, Json::array({"5"})},
      {{{"strategy", "numberrange"}, {"min", 2.9}, {"max", 3}}, Json::array({"2", "3"})},
      {{{"strategy", "numberrange"}, {"min", -1}, {"max", 1}}, Json::array({"-1", "0", "1"})},
      {{{"strategy", "randomnumber"}, {"min", 7}, {"max", 7}}, "7"},
      {{{"strategy", "static"}, {"value", "abc"}}, "abc"},
      {{{"strategy", "static"}, {"value", ""}}, nullptr},
  };
  for (const Case& c : cases) {
    pin::Pin out = Build(c.attributes);
    // Null data and an object must give the same result, which shows that the input has no
    // influence.
    for (const Json& data : {Json(), Json{{"name", "x"}}}) {
      EXPECT_EQ(out(ctx, data), c.want) << c.attributes;
    }
  }
}

// The top of the 64-bit range is reached without the count wrapping around.
TEST(GenerateTest, RangeAtTheTopOfTheIntegers) {
  // The lower bound is 2^63 - 1024, which a double holds exactly, and 1e30 is expected to be
  // clamped to 2^63 - 1. The difference is 1023, hence 1024 numbers.
  pin::Pin out =
      Build({{"strategy", "numberrange"}, {"min", 9223372036854774784.0}, {"max", 1e30}});
  Json numbers = out(pin::Context::Background(), nullptr);
  ASSERT_EQ(numbers.size(), 1024u);
  EXPECT_EQ(numbers.front(), "9223372036854774784");
  EXPECT_EQ(numbers.back(), "9223372036854775807");
}

TEST(GenerateTest, RandomNumbersCoverTheirRange) {
  pin::Pin out = Build({{"strategy", "randomnumber"}, {"min", -2}, {"max", 2}});
  std::set<std::string> seen;
  // With five equally likely values, the chance that 500 draws miss one of them is negligible, so
  // the exact comparison below is stable.
  for (int i = 0; i < 500; ++i) seen.insert(out(pin::Context::Background(), nullptr));
  EXPECT_EQ(seen, (std::set<std::string>{"-1", "-2", "0", "1", "2"}));
  // The full 64-bit range draws without overflow.
  pin::Pin wide = Build({{"strategy", "randomnumber"}, {"min", -1e30}, {"max", 1e30}});
  EXPECT_TRUE(wide(pin::Context::Background(), nullptr).is_string());
}

TEST(GenerateTest, Errors) {
  struct Case {
    Json attributes;
    std::string error;
  };
  const Case cases[] = {
      {Json::object(), "value for attribute key strategy does not exist"},
      {{{"strategy", "sequence"}}, "generate strategy sequence not found"},
      {{{"strategy", "numberrange"}, {"min", 1}},
       "could not create generate strategy numberrange: value for attribute key max does not "
       "exist"},
      {{{"strategy", "numberrange"}, {"min", 3}, {"max", 1}},
       "could not create generate strategy numberrange: min must be less than or equal to max"},
      {{{"strategy", "numberrange"}, {"min", 0}, {"max", 1e7}},
       "could not create generate strategy numberrange: range from 0 to 10000000 holds more "
       "than 1000000 numbers"},
      {{{"strategy", "randomnumber"}, {"min", 3}, {"max", 1}},
       "could not create generate strategy randomnumber: min must be less than or equal to max"},
      {{{"strategy", "static"}, {"value", 5}},
       "could not create generate strategy static: invalid type float64 for attribute key value"},
  };
  for (const Case& c : cases) {
    // Construction is expected to throw here, so the null debugger is never used for output.
    EXPECT_EQ(ErrorOf([&] { NewTransformer(config::Attributes(c.attributes), nullptr); }), c.error);
  }
  auto t =
      NewTransformer(config::Attributes(Json{{"strategy", "static"}, {"value", "a"}}), nullptr);
  // Construction succeeds without inputs; the missing pin is reported when Configure looks it up.
  EXPECT_EQ(ErrorOf([&] { t->Configure(pin::Pins()); }), "pin with name default does not exist");
}

}  // namespace
}  // namespace ozt::transformer::generate

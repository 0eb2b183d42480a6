/*
 * Checks duration parsing on its own, then the matcher that depends on it: construction errors,
 * window keys, indexing errors and scores. Small helpers build a matcher through the real factory,
 * put a rule-set type in the context and supply the time to resolve. Several cases sit at the ends
 * of the 64-bit range, where parsing and scoring have to avoid overflow.
 */
#include "ozt/matcher/timedistance/timedistance.h"

#include <gtest/gtest.h>

#include "ozt/context/context.h"
#include "ozt/matcher/timedistance/duration.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::matcher::timedistance {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;
using Context = platform::context::Context;
using Strings = std::map<std::string, std::vector<std::string>>;
using namespace std::chrono_literals;

using platform::errors::ErrorOf;

// Takes the distance as text, so it passes through the duration parser and the check for a
// positive length, and errors from either reach the test.
std::shared_ptr<Matcher> Build(const std::string& distance) {
  resolver::Provider resolvers = [](const std::string& id) {
    if (id != "t") throw platform::errors::Errorf("invalid resolver {}", id);
    return resolver::Resolver(id, nullptr, "");
  };
  return NewMatcher(resolvers,
                    config::Attributes(Json{{"resolverID", "t"}, {"distance", distance}}));
}

// Indexing reads this type to choose between one window key and three, so a context without it
// fails.
Context Ctx(const std::string& type) {
  return context::WithRuleSetType(Context::Background(), type);
}

resolver::Values At(const char* time) { return {{"t", time}}; }

TEST(DurationTest, Texts) {
  struct Case {
    std::string text;
    std::chrono::nanoseconds want;
  };
  // The long fraction has more digits than would fit if they were not mostly leading zeros, and
  // its last digit is worth less than a nanosecond. The hours, minutes and seconds of the last
  // case add up to exactly 2^63 - 1.
  const Case cases[] = {
      {"24h", 24h},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {"90s", 90s},
      {"+5m", 5min},
      {"-1.5s", -1500ms},
      {"0", 0s},
      {"-0", 0s},
      {".5s", 500ms},
      {"1.s", 1s},
      {"1us", 1us},
      {"1\u00b5s", 1us},
      {"1\u03bcs", 1us},
      {"3ms2ns", 3ms + 2ns},
      {"1.0000000000000000000001h", 1h},
      {"9223372036854775807ns", std::chrono::nanoseconds::max()},
      {"-9223372036854775808ns", std::chrono::nanoseconds::min()},
      {"2562047h47m16.854775807s", std::chrono::nanoseconds::max()},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(c.text), c.want) << c.text;

  struct Bad {
    std::string text;
    std::string error;
  };
  // The oversized values fail at different steps: the long run of nines while its digits are read,
  // 2562048h when multiplied by its unit, 2562047h48m when the pieces are added, and
  // 9223372036854775808ns at the final check for a positive result. In "1h 30m" the unit runs up
  // to the next digit, so it includes the blank.
  const Bad bad[] = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"10", "missing unit in duration \"10\""},
      {"5d", "unknown unit \"d\" in duration \"5d\""},
      {"1h 30m", "unknown unit \"h \" in duration \"1h 30m\""},
      {".s", "invalid duration \".s\""},
      {"h", "invalid duration \"h\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"2562048h", "invalid duration \"2562048h\""},
      {"2562047h48m", "invalid duration \"2562047h48m\""},
      {"99999999999999999999999s", "invalid duration \"99999999999999999999999s\""},
  };
  for (const Bad& c : bad) EXPECT_EQ(ErrorOf([&] { ParseDuration(c.text); }), c.error);
}

TEST(TimedistanceTest, ConstructionErrors) {
  // Zero and negative lengths parse as durations; it is the factory that refuses them.
  EXPECT_EQ(ErrorOf([] { Build("0"); }), "invalid distance \"0\": must be a positive duration");
  EXPECT_EQ(ErrorOf([] { Build("-1h"); }), "invalid distance \"-1h\": must be a positive duration");
  EXPECT_EQ(ErrorOf([] { Build("1 day"); }), "unknown unit \" day\" in duration \"1 day\"");
  auto attrs = [](Json json) { return config::Attributes(std::move(json)); };
  // Refuses each id, so the second call below reports the resolver although the distance is
  // missing as well: the provider runs before the distance is read.
  resolver::Provider none = [](const std::string& id) -> resolver::Resolver {
    throw platform::errors::Errorf("invalid resolver {}", id);
  };
  EXPECT_EQ(ErrorOf([&] { NewMatcher(none, attrs(Json::object())); }),
            "value for attribute key resolverID does not exist");
  EXPECT_EQ(ErrorOf([&] { NewMatcher(none, attrs({{"resolverID", "x"}})); }), "invalid resolver x");
  // This provider accepts the id, so construction gets as far as the distance, which is a number
  // where a text is needed.
  EXPECT_EQ(ErrorOf([&] {
              NewMatcher([](const std::string& id) { return resolver::Resolver(id, nullptr, ""); },
                         attrs({{"resolverID", "x"}, {"distance", 60}}));
            }),
            "invalid type float64 for attribute key distance");
}

TEST(TimedistanceTest, IndexWindows) {
  auto m = Build("1m");
  // 150 s in windows of 60 s truncates to window 2, while the value part keeps the full 150.
  EXPECT_EQ(m->Index(Ctx("index"), At("1970-01-01T00:02:30Z"))->AsStrings(),
            (Strings{{"2", {"150"}}}));
  // Each of these types adds windows 1 and 3. Times no more than one duration apart are at most
  // one window apart, so the neighbours suffice to meet a stored key.
  for (const std::string type : {"link", "search", "deduplicate", "consistency"}) {
    EXPECT_EQ(m->Index(Ctx(type), At("1970-01-01T00:02:30Z"))->AsStrings(),
              (Strings{{"1", {"150"}}, {"2", {"150"}}, {"3", {"150"}}}))
        << type;
  }
  // Windows truncate towards zero: window 0 reaches one duration to either side of the epoch.
  struct Case {
    const char* time;
    Strings want;
  };
  // With 60 s windows, -30 / 60 truncates to 0 and -61 / 60 to -1. The last time is 08:20:30 in
  // UTC, second 1709281230, which divided by 60 gives window 28488020.
  const Case cases[] = {
      {"1969-12-31T23:59:30Z", {{"0", {"-30"}}}},
      {"1969-12-31T23:58:59Z", {{"-1", {"-61"}}}},
      {"1970-01-01T00:00:59.999Z", {{"0", {"59"}}}},
      // Whole seconds are floored, as the value is a point's second.
      {"1969-12-31T23:59:59.5Z", {{"0", {"-1"}}}},
      {"2024-03-01T10:20:30+02:00", {{"28488020", {"1709281230"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(m->Index(Ctx("index"), At(c.time))->AsStrings(), c.want) << c.time;
  }
  // Windows of a one-nanosecond duration stay inside the 64-bit range at its edges.
  auto fine = Build("1ns");
  // One nanosecond past the epoch is window 1, yet its whole second is 0, so the three keys carry
  // the same value.
  EXPECT_EQ(fine->Index(Ctx("link"), At("1970-01-01T00:00:00.000000001Z"))->AsStrings(),
            (Strings{{"0", {"0"}}, {"1", {"0"}}, {"2", {"0"}}}));
}

TEST(TimedistanceTest, IndexErrors) {
  auto m = Build("1m");
  EXPECT_EQ(ErrorOf([&] { m->Index(Ctx("index"), {}); }),
            "resolver value is required, but was <nil>");
  // The absence is returned as data here, where the call above throws the same message.
  EXPECT_EQ(m->IndexOrAbsent(Ctx("index"), {}).absent, "resolver value is required, but was <nil>");
  EXPECT_EQ(ErrorOf([&] { m->Index(Ctx("index"), At("yesterday")); }),
            "cannot parse \"yesterday\" as YYYY-MM-DDThh:mm:ss[.fraction]");
  // The time itself is readable, so this error comes from the rule-set type, looked up after the
  // point's own window is added.
  EXPECT_EQ(ErrorOf([&] { m->Index(Context::Background(), At("1970-01-01T00:02:30Z")); }),
            "missing rule set type context");
  // A signed 64-bit count of nanoseconds from 1970 ends in the year 2262, so this time cannot be
  // given a window.
  EXPECT_EQ(ErrorOf([&] { m->Index(Ctx("index"), At("3000-01-01T00:00:00Z")); }),
            "time \"3000-01-01T00:00:00Z\" is out of range");
}

TEST(TimedistanceTest, Scores) {
  auto m = Build("1m");
  struct Case {
    std::string a, b;
    Score score;
  };
  // With a distance of 60 s, 15 s apart gives (60 - 15) / 60, or 75. At 40 s the formula gives 33,
  // raised to the floor of 50; exactly 60 s still earns 50, and 61 s gets 0. The two extreme
  // seconds differ by more than 64 bits can hold, so the difference is taken in 128 bits.
  const Case cases[] = {
      {"150", "150", 100}, {"150", "165", 75}, {"0", "-60", 50},
      {"0", "40", 50},     {"0", "61", 0},     {"-9223372036854775808", "9223372036854775807", 0},
      {"+5", "5", 100},
  };
  for (const Case& c : cases) {
    // Only this side has a second part, so the remainders show that one part is used up on each
    // side.
    std::vector<std::string> a = {c.a, "rest"};
    std::vector<std::string> b = {c.b};
    MatchResult result = m->Matches(a, b);
    EXPECT_EQ(result.score, c.score) << c.a << " " << c.b;
    ASSERT_EQ(result.rest1.size(), 1u);
    EXPECT_EQ(result.rest1[0], "rest");
    EXPECT_TRUE(result.rest2.empty());
  }
  // A day-long duration still scores a difference beyond the range of durations as 0.
  EXPECT_EQ(
      Build("24h")
          ->Matches(std::vector<std::string>{"9223372036854775807"}, std::vector<std::string>{"0"})
          .score,
      0);
  std::vector<std::string> good = {"1"};
  // The twenty nines are well-formed digits but exceed 64 bits, which has a message of its own.
  const std::pair<std::string, std::string> bad[] = {
      {"x", "invalid time value \"x\": invalid syntax"},
      {"1.5", "invalid time value \"1.5\": invalid syntax"},
      {"", "invalid time value \"\": invalid syntax"},
      {"99999999999999999999", "invalid time value \"99999999999999999999\": value out of range"},
  };
  for (const auto& [text, error] : bad) {
    std::vector<std::string> parts = {text};
    EXPECT_EQ(ErrorOf([&] { m->Matches(good, parts); }), error);
  }
  // The count is checked before the first part of either side is read, as an empty side has none.
  EXPECT_EQ(ErrorOf([&] { m->Matches(good, {}); }),
            "expected a time on both sides, but received 1 and 0 value parts");
}

}  // namespace
}  // namespace ozt::matcher::timedistance

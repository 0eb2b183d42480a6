/*
 * Checks how resolvers are built, how they store a pin's value and how each typed accessor treats
 * good, absent and malformed values. Most tests skip Resolve: Make builds a resolver with the ID
 * "r", and With builds a Values map holding one value under that same ID. The accessors can then
 * be tested alone, with must_exist switched on and off. Error texts are mostly compared in full,
 * so a change of wording in the resolver shows up here.
 */
#include "ozt/resolver/resolver.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::resolver {
namespace {

using namespace std::chrono;

using platform::errors::ErrorOf;

// The resolver has an empty pin, so it serves the accessors and the path checks only; calling
// Resolve on it would throw std::bad_function_call.
Resolver Make(const char* attributes = "{}") {
  return NewResolver("r", nullptr, config::Attributes(platform::json::Parse(attributes)));
}

// The key has to equal the ID used in Make, otherwise every accessor would see the value as
// absent.
Values With(Json value) { return Values{{"r", std::move(value)}}; }

// Midnight UTC of the given day, widened from days to the nanoseconds of Instant.
Instant Day(int y, unsigned m, unsigned d) {
  return Instant(sys_days(year_month_day{year(y), month(m), day(d)}));
}

TEST(NewResolverTest, TargetFieldPath) {
  EXPECT_EQ(Make(R"({"targetFieldPath": "person.name"})").TargetFieldPath(), "person.name");
  EXPECT_EQ(Make(R"({"targetFieldPath": "   "})").TargetFieldPath(), "");
  // Unicode white space (no-break space, ideographic space, line separator) is blank as well.
  EXPECT_EQ(Make(R"({"targetFieldPath": " \t\u00a0\u3000\u2028"})").TargetFieldPath(), "");
  EXPECT_EQ(Make().TargetFieldPath(), "");
  // In order: an empty middle segment, a segment of digits only, a space inside, an empty first
  // segment, an empty last one, and a letter outside ASCII.
  for (const char* bad : {"person..name", "person.1", "a b", ".a", "a.", "\u00e9"}) {
    SCOPED_TRACE(bad);
    std::string attrs = std::string(R"({"targetFieldPath": ")") + bad + "\"}";
    EXPECT_EQ(ErrorOf([&] { Make(attrs.c_str()); }),
              std::string("invalid target field path: ") + bad);
  }
  // A value of the wrong type is refused while the attribute is read, before any path check.
  EXPECT_EQ(ErrorOf([] { Make(R"({"targetFieldPath": 1})"); }),
            "invalid type float64 for attribute key targetFieldPath");
}

TEST(ResolverTest, ResolveStoresThePinValue) {
  Resolver r(
      "r", [](const pin::Context&, const Json& data) { return data["x"]; }, "");
  Values values;
  r.Resolve(platform::context::Context::Background(), Json{{"x", "v"}}, values);
  EXPECT_EQ(values.at("r"), "v");
}

TEST(ResolverTest, StringAndValue) {
  Resolver r = Make();
  EXPECT_EQ(r.String({}, false), "");
  EXPECT_EQ(ErrorOf([&] { r.String({}, true); }), "resolver value is required, but was <nil>");
  // must_exist is false here, yet the call throws: the flag excuses a missing value, not one of
  // the wrong type.
  EXPECT_EQ(ErrorOf([&] { r.String(With(true), false); }),
            "resolver value must be a string, but was bool");
  EXPECT_EQ(r.String(With("s"), true), "s");
}

TEST(ResolverTest, Float) {
  Resolver r = Make();
  EXPECT_EQ(r.Float(With("1.5"), false), 1.5);
  EXPECT_EQ(r.Float(With(2.5), true), 2.5);
  EXPECT_EQ(r.Float({}, false), std::nullopt);
  // Empty text is not absence for Float, so it fails to parse even when the value is optional.
  EXPECT_EQ(ErrorOf([&] { r.Float(With(""), false); }), "invalid number \"\": invalid syntax");
  EXPECT_EQ(ErrorOf([&] { r.Float(With(true), false); }),
            "resolver value must be a string, but was bool");
  // The integer 3 is refused although 2.5 is accepted, because only floating-point numbers bypass
  // the string check.
  EXPECT_EQ(ErrorOf([&] { r.Float(With(3), false); }),
            "resolver value must be a string, but was int");
}

TEST(ResolverTest, ValueAsString) {
  Resolver r = Make();
  // One million switches to exponent form, while 123456 below stays in plain digits.
  EXPECT_EQ(r.ValueAsString(With(1000000.0), false), "1e+06");
  EXPECT_EQ(r.ValueAsString(With(123456.0), false), "123456");
  EXPECT_EQ(r.ValueAsString(With(0.00001), false), "1e-05");
  EXPECT_EQ(r.ValueAsString(With(Json::array({"a", "b"})), false), "[a b]");
  EXPECT_EQ(r.ValueAsString({}, false), "");
}

TEST(ResolverTest, DatesAndTimes) {
  Resolver r = Make();
  const Instant march1 = Day(2024, 3, 1);
  // All six texts mean 1 March 2024. In the forms with slashes the day stands before the month, so
  // "2024/01/03" is not 3 January.
  for (const char* text :
       {"2024-03-01", "01.03.2024", "2024/01/03", "01.03.24", "24/01/03", "20240301"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(r.Date(With(text), true), march1);
  }
  // Two-digit years span two centuries: 69 is read as 1969, while 24 above is 2024.
  EXPECT_EQ(r.Date(With("01.03.69"), true), Day(1969, 3, 1));
  // The layout fits but the day does not exist, so it is refused instead of rolling over into
  // March.
  EXPECT_THROW(r.Date(With("31.02.2024"), true), platform::errors::Error);
  // The trailing space matters: a layout has to read the whole text.
  EXPECT_THROW(r.Date(With("2024-03-01 "), true), platform::errors::Error);
  EXPECT_EQ(r.Date(With(""), false), std::nullopt);
  // The empty text is present, so the absence check lets it through and the date parser refuses
  // it.
  EXPECT_THROW(r.Date(With(""), true), platform::errors::Error);

  EXPECT_EQ(r.Time(With("2024-03-01T10:20:30Z"), true), march1 + 10h + 20min + 30s);
  // The offset is subtracted to reach UTC: 10:20:30.5 at +02:00 is 08:20:30.5.
  EXPECT_EQ(r.Time(With("2024-03-01T10:20:30.5+02:00"), true), march1 + 8h + 20min + 30s + 500ms);
  // Ten fraction digits are given; the tenth is below a nanosecond and is cut off.
  EXPECT_EQ(r.Time(With("2024-03-01T10:20:30.1234567891Z"), true),
            march1 + 10h + 20min + 30s + 123456789ns);
  EXPECT_EQ(r.Time(With("2024-03-01T10:20:30"), true), march1 + 10h + 20min + 30s);
  EXPECT_THROW(r.Time(With("2024-03-01"), true), platform::errors::Error);
  EXPECT_THROW(r.Time(With("2024-03-01T25:00:00Z"), true), platform::errors::Error);
  // Instants count nanoseconds in 64 bits: four-digit years beyond that range are refused, not
  // overflowed.
  EXPECT_EQ(r.Time(With("1678-01-01T00:00:00Z"), true), Day(1678, 1, 1));
  EXPECT_EQ(r.Time(With("2262-01-01T00:00:00Z"), true), Day(2262, 1, 1));
  EXPECT_EQ(ErrorOf([&] { r.Time(With("9999-12-31T23:59:59Z"), true); }),
            "time \"9999-12-31T23:59:59Z\" is out of range");
  EXPECT_EQ(ErrorOf([&] { r.Date(With("0001-01-01"), true); }),
            "time \"0001-01-01\" is out of range");
}

TEST(ResolverTest, StringMap) {
  using Map = std::map<std::string, std::string>;
  Resolver r = Make();
  EXPECT_EQ(r.StringMap(With(Json::array({Json::array({"k", 2.0})})), true), (Map{{"k", "2"}}));
  // The null under "c" becomes empty text, so that entry is dropped without an error.
  EXPECT_EQ(r.StringMap(With(Json{{"a", "x"}, {"b", 1.5}, {"c", nullptr}}), false),
            (Map{{"a", "x"}, {"b", "1.5"}}));
  EXPECT_EQ(ErrorOf([&] {
              r.StringMap(With(Json{{"k", ""}}), true);
            }),
            "resolver key or value is empty (key: k, value: )");
  // The only entry is dropped, and a map left empty is reported as nullopt.
  EXPECT_EQ(r.StringMap(With(Json{{"k", ""}}), false), std::nullopt);
  EXPECT_EQ(ErrorOf([&] { r.StringMap(With("s"), false); }),
            "resolver value must be a map or an array, but was string");
  EXPECT_EQ(ErrorOf([&] {
              r.StringMap(With(Json{{"k", true}}), true);
            }),
            "resolver value has invalid type for key k, expected string, but was bool");

  // Five bad elements, one for each check an array element has to pass, followed by one good pair
  // that has to survive.
  const Json list = Json::array({"x", Json::array({"a"}), Json::array({Json::array(), "v"}),
                                 Json::array({"k", Json::object()}), Json::array({"", "v"}),
                                 Json::array({"ok", "yes"})});
  EXPECT_EQ(r.StringMap(With(list), false), (Map{{"ok", "yes"}})) << "bad elements passed over";
  struct Case {
    Json element;
    const char* error;
  };
  // The same five bad elements as in the list above, now each with the error it causes when the
  // value is required.
  const Case cases[] = {
      {"x", "resolver value has invalid type for index 0, expected array, but was string"},
      {Json::array({"a"}),
       "resolver value has invalid size for index 0, expected exactly 2 entries, but had 1"},
      {Json::array({Json::array(), "v"}),
       "resolver value has invalid type for the key of index 0, expected string, but was []any"},
      {Json::array({"k", Json::object()}),
       "resolver value has invalid type for the value of index 0, expected string, but was "
       "map[string]any"},
      {Json::array({"", "v"}), "resolver key or value is empty (key: , value: v)"},
  };
  // Each element is wrapped in an array of its own, which is why every message that gives an index
  // says 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrorOf([&] { r.StringMap(With(Json::array({c.element})), true); }), c.error);
  }
  // The value is present but holds no pairs, so the error differs from the one for an absent
  // value.
  EXPECT_EQ(ErrorOf([&] { r.StringMap(With(Json::array()), true); }),
            "resolver value must contains entries in the map");
  EXPECT_EQ(r.StringMap(With(Json::object()), false), std::nullopt);
}

}  // namespace
}  // namespace ozt::resolver

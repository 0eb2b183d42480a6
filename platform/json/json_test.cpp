/*
 * Pins down the exact text, values and error messages that the reading and writing functions of
 * json.h and its Writer class produce. The writing cases compare whole output strings, so a
 * changed number form, escape or member order fails here. The reading cases feed one text to
 * several readers where these have to share a bound on depth or on the number of values.
 * ParseOrdered is also run beside nlohmann's own ordered parser, which serves as the reference for
 * its results and messages.
 */
#include "platform/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/errors/errors.h"

namespace platform::json {
namespace {

TEST(Write, FloatsIntegersAndSortedKeys) {
  // The members are given out of order and come back as a, m, z. The float 1.0 is written as 1,
  // while -0.0 keeps its fraction so that the sign survives.
  Json v = Json::parse(R"({"z": 1, "a": 1.0, "m": [1e21, 1e-7, 0.5, -0.0, 12345678.0]})");
  EXPECT_EQ(Write(v), R"({"a":1,"m":[1e+21,1e-7,0.5,-0.0,12345678],"z":1})");
}

TEST(Write, FloatForms) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1.2345678901234568e20, "123456789012345680000"},  // shortest digits, not the exact value
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e-5, "-0.000015"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {123456.7, "123456.7"},
      {0, "0"},
      {-0.0, "-0.0"},  // "-0" would read back as the integer 0
      {0.1, "0.1"},
  };
  // Checks the text and then the way back: the text has to parse to the same double, including the
  // sign of zero, which == alone would not tell apart.
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
    Json back = Parse(FormatFloat(c.in));
    EXPECT_EQ(back.get<double>(), c.in) << c.want;
    EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(c.in)) << c.want;
    // Zero is exempt because "0" reads back as an integer. The large whole numbers in the table,
    // such as 1e20, have no fraction either, but they exceed the 64-bit integers (up to about
    // 1.8e19) and so still read back as floats.
    if (c.in != 0) {
      EXPECT_TRUE(back.is_number_float()) << c.want;
    }
  }
}

TEST(Write, HtmlEscapingIsOptional) {
  // The three trailing bytes are U+2028 in UTF-8. With HTML escaping off they pass through
  // unchanged, while quotes, backslashes and control characters are escaped under either setting.
  Json v = "<a&b>\xE2\x80\xA8";
  EXPECT_EQ(Write(v), R"("\u003ca\u0026b\u003e\u2028")");
  EXPECT_EQ(Write(v, {.escape_html = false}), "\"<a&b>\xE2\x80\xA8\"");
  EXPECT_EQ(Write(Json("q\"\\\n\x01")), R"("q\"\\\n\u0001")");
}

// Appended after what the buffer holds: plain strings in one piece, others from their first escape.
TEST(AppendQuoted, AppendsToTheBuffer) {
  // AppendQuoted adds no separators, so the four quoted strings stand directly behind the bracket,
  // the empty one as a bare pair of quotes.
  std::string out = "[";
  AppendQuoted(out, "");
  AppendQuoted(out, "plain text");
  AppendQuoted(out, "tab\there");
  AppendQuoted(out, "\"");
  EXPECT_EQ(out, R"(["""plain text""tab\there""\"")");
}

TEST(Write, InvalidUtf8BecomesReplacementCharacters) {
  // Two bad bytes in a row give two replacement characters, not one for the whole run.
  EXPECT_EQ(Write(Json(std::string("a\xff\xfe"))), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(Write, NanIsRefused) { EXPECT_THROW(Write(Json(std::nan(""))), platform::errors::Error); }

TEST(Parse, NumbersAsFloatOnRequest) {
  EXPECT_TRUE(Parse("[1]")[0].is_number_integer());
  // The last number is 2^64 - 1, which would fit an unsigned integer, so its float type comes from
  // the option and not from an overflow.
  Json f = Parse(R"({"a": [1, 2.5, 18446744073709551615]})", {.numbers_as_float = true});
  EXPECT_TRUE(f["a"][0].is_number_float());
  EXPECT_TRUE(f["a"][2].is_number_float());
}

TEST(Parse, ErrorsAreErrorsAndTrailingTextIsRefused) {
  EXPECT_THROW(Parse("{"), platform::errors::Error);
  EXPECT_THROW(Parse("1 2"), platform::errors::Error);
  try {
    Parse("[1,");
  } catch (const platform::errors::Error& e) {
    // The message must not carry the library's exception prefix.
    EXPECT_EQ(std::string(e.Text()).find("[json.exception"), std::string::npos);
  }
}

TEST(ParseFirst, StopsAfterTheFirstValue) {
  size_t used = 0;
  // The object takes 7 bytes, and the text behind it would be an error for Parse.
  Json v = ParseFirst(R"({"a":1} trailing garbage)", &used);
  EXPECT_EQ(v["a"], 1);
  EXPECT_EQ(used, 7u);
  // The second value follows the first without a separator, so the first read must leave the
  // opening brace in the stream for the second.
  std::istringstream in(R"([1,2]{"x":true})");
  EXPECT_EQ(ParseFirst(in), Json::parse("[1,2]"));
  EXPECT_EQ(ParseFirst(in), Json::parse(R"({"x":true})"));
}

TEST(FindMember, ExactFirstThenCaseInsensitive) {
  // "ID" sorts before "id", so a search that took the first case-insensitive match would return 1
  // for "id".
  Json o = Json::parse(R"({"ID": 1, "id": 2, "Name": 3})");
  EXPECT_EQ(*FindMember(o, "id"), 2);
  EXPECT_EQ(*FindMember(o, "name"), 3);
  EXPECT_EQ(FindMember(o, "missing"), nullptr);
  EXPECT_EQ(FindMember(Json::array(), "id"), nullptr);
  // The three bytes are U+212A, the Kelvin sign, which folds to k. The names differ in length, so
  // lengths cannot be compared up front.
  EXPECT_TRUE(EqualFold("\xE2\x84\xAA", "k"));
  // Same byte length, different special letters: "Kss" folds like "k" + long s + long s.
  EXPECT_TRUE(EqualFold("\xE2\x84\xAAss", "k\xC5\xBF\xC5\xBF"));
  EXPECT_FALSE(EqualFold("\xC3\xA9", "\xC3\x89"));  // only ASCII, K and s fold here
}

TEST(Parse, NestingIsBoundedForEveryReader) {
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
  };
  std::string deepest = nested(kMaxDepth);
  // Puts an object inside kMaxDepth arrays, one level too many, to show that objects count towards
  // the bound like arrays.
  std::string too_deep = std::string(kMaxDepth, '[') + "{\"a\":1}" + std::string(kMaxDepth, ']');
  // Both number modes are run, so the bound has to hold with and without the conversion to float.
  for (bool as_float : {false, true}) {
    ParseOptions options{.numbers_as_float = as_float};
    EXPECT_TRUE(Parse(deepest, options).is_array());
    EXPECT_TRUE(ParseFirst(deepest, nullptr, options).is_array());
    for (const std::string& text : {nested(kMaxDepth + 1), too_deep}) {
      try {
        Parse(text, options);
        ADD_FAILURE() << "Parse accepted nesting deeper than " << kMaxDepth;
      } catch (const platform::errors::Error& e) {
        EXPECT_EQ(e.Text(), "exceeded max depth");
      }
      EXPECT_THROW(ParseFirst(text, nullptr, options), platform::errors::Error);
    }
  }
}

TEST(Parse, CallerChosenDepthBound) {
  // The accepted text nests object, array, object, which is exactly 3 levels; the array under "b"
  // in the refused one is the fourth.
  ParseOptions options{.max_depth = 3};
  EXPECT_TRUE(Parse(R"({"a":[{"b":1}]})", options).is_object());
  EXPECT_THROW(Parse(R"({"a":[{"b":[1]}]})", options), platform::errors::Error);
}

// Values are counted as they are read, every reader alike: the value past the bound fails the
// parse before it is built, and the caller is asked for each step of values before it is read.
TEST(Parse, ValuesAreCountedAndBounded) {
  std::string zeros = "[0";
  for (int i = 1; i < 1500; ++i) zeros += ",0";
  zeros += "]";  // 1501 values: the array and its 1500 zeros
  struct Case {
    const char* name;
    size_t max_values;
    bool accepted;
  } cases[] = {{"no bound", 0, true}, {"at the bound", 1501, true}, {"past it", 1500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> grants;
    ParseOptions options{.max_values = c.max_values,
                         .on_values = [&](size_t n) { grants.push_back(n); }};
    for (int reader = 0; reader < 3; ++reader) {
      // The option's callback refers to this vector, so it is emptied before each reader to keep
      // their grants apart.
      grants.clear();
      try {
        if (reader == 0) Parse(zeros, options);
        if (reader == 1) ParseOrdered(zeros, options);
        if (reader == 2) ParseFirst(zeros, nullptr, options);
        EXPECT_TRUE(c.accepted) << reader;
      } catch (const platform::errors::Error& e) {
        EXPECT_FALSE(c.accepted) << reader;
        EXPECT_EQ(e.Text(), "the JSON text holds more than 1500 values");
      }
      // The second grant is cut to max_values: 1024 then 2048 without a bound, 1024 then 1501 or
      // 1500 with one. The refused case sees both grants too, because only its 1501st value fails.
      const std::vector<size_t> expected =
          c.max_values == 0 ? std::vector<size_t>{kValuesPerGrant, 2 * kValuesPerGrant}
                            : std::vector<size_t>{kValuesPerGrant, c.max_values};
      EXPECT_EQ(grants, expected) << reader;
    }
  }
  // A caller that refuses a grant stops the parse with its own exception.
  ParseOptions refusing{.on_values = [](size_t) { throw std::runtime_error("no room"); }};
  // The first grant is asked for before the first value, so even this tiny text reaches the
  // callback.
  EXPECT_THROW(ParseOrdered("[1]", refusing), std::runtime_error);
}

TEST(ParseOrdered, KeepsTheTextsMemberOrderAndTheSameBounds) {
  // The repeated "z" takes the later value but keeps the place of its first appearance.
  nlohmann::ordered_json v = ParseOrdered(R"({"z":1,"a":{"y":"x","b":null},"z":2})");
  EXPECT_EQ(v.dump(), R"({"z":2,"a":{"y":"x","b":null}})");  // a repeated name: the last wins
  EXPECT_THROW(ParseOrdered(R"({"a":[{"b":[1]}]})", {.max_depth = 3}), platform::errors::Error);
  EXPECT_THROW(ParseOrdered(R"({"a":1} x)"), platform::errors::Error);
  EXPECT_TRUE(ParseOrdered("7", {.numbers_as_float = true}).is_number_float());
}

// The same values (order, repeated names, numbers) and the same messages as the library's parser.
TEST(ParseOrdered, AgreesWithTheLibrarysParser) {
  std::string many = "{";
  // The names run through k0 to k24 and then start again, so 15 of the 40 members repeat an
  // earlier name. The tail repeats k3 once more, with a container in place of a number, and adds
  // the new name k30.
  for (int i = 0; i < 40; ++i) many += fmt::format("\"k{}\":{},", i % 25, i);
  many += R"("k3":{"a":[1,{"b":[]},{}],"a":-2.5e3},"k30":"\u00e9\n"})";
  const char* texts[] = {
      R"({"z":1,"a":{"y":"x","b":null,"y":[true,false]},"z":2})",
      R"([[],{},[{"a":1,"b":2,"a":3}],"s",18446744073709551615,-9223372036854775808,0.5])",
      many.c_str(),
      "\"top\"",
      "  7  ",
      R"({"a":[1,2})",
      R"({"a" 1})",
      "[1,]",
      "\"\xff\"",
  };
  for (const char* text : texts) {
    std::string want;
    try {
      want = nlohmann::ordered_json::parse(text).dump();
    } catch (const nlohmann::ordered_json::exception& e) {
      want = e.what();
      // Cuts the library's bracketed exception prefix, which ParseOrdered leaves out, so that the
      // rest of the message can be compared word for word.
      want = "error: " + want.substr(want.find("] ") + 2);
    }
    std::string got;
    try {
      got = ParseOrdered(text).dump();
    } catch (const platform::errors::Error& e) {
      got = "error: " + e.Text();
    }
    EXPECT_EQ(got, want) << text;
  }
}

TEST(Writer, IntegersAtTheirLimits) {
  Writer w;
  // INT64_MIN has no positive counterpart in int64_t, so a writer that negates first and then
  // prints digits would break on it.
  w.BeginArray().Int(INT64_MIN).Int(0).Int(-7).Uint(UINT64_MAX).EndArray();
  EXPECT_EQ(w.str(), "[-9223372036854775808,0,-7,18446744073709551615]");
  EXPECT_EQ(Write(Json::parse("[-9223372036854775808,18446744073709551615]")),
            "[-9223372036854775808,18446744073709551615]");
}

TEST(Writer, FixedMemberOrder) {
  Writer w;
  // Covers the comma rules: none after a key or an opening bracket, one after a closed container.
  // Raw and Value count as values, so the keys behind them get a comma too.
  w.BeginObject().Key("id").String("a").Key("data").BeginObject().Key("x").Int(1).EndObject();
  w.Key("list").BeginArray().Float(1.5).Null().Bool(true).EndArray();
  w.Key("raw").Raw("{\"k\":1}").Key("v").Value(Json::parse("[2]")).EndObject();
  EXPECT_EQ(w.str(), R"({"id":"a","data":{"x":1},"list":[1.5,null,true],"raw":{"k":1},"v":[2]})");
}

TEST(Writer, ReusesTheBufferItIsHanded) {
  // Grows the buffer first; the short text assigned next is the stale content that must not show
  // up in the output.
  std::string buffer(256, 'x');
  buffer = "{\"stale\":true}";
  const size_t capacity = buffer.capacity();
  Writer w(std::move(buffer), WriteOptions{.escape_html = false});
  w.BeginArray().String("<a>").Int(2).EndArray();
  std::string out = w.Take();
  EXPECT_EQ(out, R"(["<a>",2])");
  // The capacity survives the way into the writer and out through Take, which is what lets a
  // caller pass one buffer from text to text.
  EXPECT_GE(out.capacity(), capacity);
}

}  // namespace
}  // namespace platform::json

/*
 * Pins the exact text of the formatting functions and the accepted and refused inputs of
 * ParseFloat. The expected strings are compared whole, error messages included, so a change in
 * wording or digits fails here. The float tests run over tables of cases, while the others check
 * one expression at a time.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/errors/errors.h"

namespace platform::text {
namespace {

using platform::json::Json;

// The rows sit on both sides of each switch of notation: 123456 (exponent 5) stays plain and 1e6
// does not, 0.0001 (exponent -4) stays plain and 1e-5 does not.
TEST(FormatFloat, ShortestDigitsAndExponentThresholds) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {1e6, "1e+06"},
      {1e-5, "1e-05"},
      {123456, "123456"},
      {2.5, "2.5"},
      {0.0001, "0.0001"},
      {1234567, "1.234567e+06"},
      {-0.5, "-0.5"},
      {100, "100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.5e-300, "1.5e-300"},
      {0, "0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.in;
}

TEST(FormatValue, KindsListsAndMaps) {
  EXPECT_EQ(FormatValue(nullptr), "<nil>");
  EXPECT_EQ(FormatValue(true), "true");
  EXPECT_EQ(FormatValue(-42), "-42");
  EXPECT_EQ(FormatValue(1e6), "1e+06");
  EXPECT_EQ(FormatValue("a b"), "a b");
  EXPECT_EQ(FormatValue(Json::parse(R"([1, "x", null, [2.5]])")), "[1 x <nil> [2.5]]");
  // Upper case sorts first because keys go by byte: B is 0x42, a is 0x61.
  EXPECT_EQ(FormatValue(Json::parse(R"({"b": 1, "a": [true], "B": "z"})")),
            "map[B:z a:[true] b:1]");
}

TEST(Quote, EscapesLikeTheMessagesExpect) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(Quote(std::string("\x01\x7f", 2)), "\"\\x01\\x7f\"");
  EXPECT_EQ(Quote("Müller"), "\"Müller\"");
  // The byte 0xFF can't occur in UTF-8, so this takes the path for undecodable bytes.
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\xE2\x80\x8B"), "\"\\u200b\"");  // zero-width space is not printable
}

TEST(TypeName, SixKinds) {
  EXPECT_EQ(TypeName(nullptr), "<nil>");
  EXPECT_EQ(TypeName(false), "bool");
  // A C++ int is stored as a signed number, hence "int" and not "uint".
  EXPECT_EQ(TypeName(3), "int");
  EXPECT_EQ(TypeName(3.5), "float64");
  EXPECT_EQ(TypeName("s"), "string");
  EXPECT_EQ(TypeName(Json::array()), "[]any");
  EXPECT_EQ(TypeName(Json::object()), "map[string]any");
}

TEST(ParseFloat, DecimalNotationAndTheWordsOnlyWhenAsked) {
  struct Case {
    const char* text;
    double want;
    // Null when the text must parse; otherwise the full message expected, and want is not looked
    // at.
    const char* error;
  };
  const Case cases[] = {
      {"1e3", 1000, nullptr},
      {"+1.5", 1.5, nullptr},
      {"-.5", -0.5, nullptr},
      {" 1", 0, "invalid number \" 1\": invalid syntax"},
      {"1 ", 0, "invalid number \"1 \": invalid syntax"},
      {"", 0, "invalid number \"\": invalid syntax"},
      {"inf", 0, "invalid number \"inf\": invalid syntax"},
      {"NaN", 0, "invalid number \"NaN\": invalid syntax"},
      {"0x10", 0, "invalid number \"0x10\": invalid syntax"},
      {"+-1", 0, "invalid number \"+-1\": invalid syntax"},
      {"1e400", 0, "invalid number \"1e400\": value out of range"},
      {"-1e400", 0, "invalid number \"-1e400\": value out of range"},
      // Below the smallest subnormal the value rounds to zero; it is not out of range.
      {"1e-400", 0, nullptr},
      {"-1e-400", -0.0, nullptr},
      {"2e-320", 2e-320, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error == nullptr) {
      // Exact equality is meant: the parsed value must be the same double the compiler makes of
      // the literal, even for the subnormal 2e-320.
      EXPECT_EQ(ParseFloat(c.text), c.want);
    } else {
      try {
        ParseFloat(c.text);
        // Reached only if ParseFloat returned instead of throwing; the loop still goes on to the
        // next row.
        ADD_FAILURE() << "no error";
      } catch (const errors::Error& e) {
        EXPECT_EQ(e.Text(), c.error);
      }
    }
  }
  // With the words: inf and infinity signed, nan unsigned, in any case.
  constexpr double kInf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(ParseFloat("inf", FloatWords::kAccept), kInf);
  EXPECT_EQ(ParseFloat("-Infinity", FloatWords::kAccept), -kInf);
  EXPECT_EQ(ParseFloat("+INF", FloatWords::kAccept), kInf);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(ParseFloat("NaN", FloatWords::kAccept)));
  EXPECT_THROW(ParseFloat("-nan", FloatWords::kAccept), errors::Error);
  // As long as "infinity" and different only in its last letter, so neither a length check nor a
  // prefix match would refuse it.
  EXPECT_THROW(ParseFloat("infinite", FloatWords::kAccept), errors::Error);
  EXPECT_EQ(ParseFloat("1e3", FloatWords::kAccept), 1000);
}

}  // namespace
}  // namespace platform::text

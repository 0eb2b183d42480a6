/*
 * Runs a table of inputs through the transformer, once without and once with validation, and
 * compares all four outputs each time. Make turns the named values into constant input pins and
 * collects the outputs in a fixed order; Date and kNull write the expected lists in that same
 * order. A second test covers the failures of Configure and of construction.
 */
#include "ozt/transformer/makedate/makedate.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::transformer::makedate {
namespace {

using Json = platform::json::Json;
using Inputs = std::map<std::string, Json>;

// The four outputs, "full" first, for the wired inputs.
std::vector<Json> Make(const Inputs& inputs, bool validate) {
  auto t =
      NewTransformer(config::Attributes(Json{{"validate", validate}}), debug::TransformerNone());
  // The outputs are taken before the inputs are wired, so they must read the wiring when called.
  pin::Pins outputs = t->OutputPins();
  pin::Pins pins;
  for (const auto& [name, value] : inputs) {
    // Only the names in the map are wired; a pin that yields null is therefore a different case
    // from an absent pin.
    pins.Set(name, [v = value](const pin::Context&, const Json&) { return v; });
  }
  t->Configure(pins);
  std::vector<Json> values;
  // This order must match the arguments of Date, or the comparisons would mix up the parts.
  for (const char* name : {"full", "year", "month", "day"}) {
    values.push_back(outputs.MustGet(name)(pin::Context::Background(), nullptr));
  }
  return values;
}

std::vector<Json> Date(const char* full, const char* year, const char* month, const char* day) {
  return {full, year, month, day};
}

// The expected result of a failed validation: four nulls, not just a null full date.
const std::vector<Json> kNull(4, nullptr);

TEST(MakedateTest, Examples) {
  struct Case {
    std::string name;
    Inputs inputs;
    std::vector<Json> plain;      // without validation
    std::vector<Json> validated;  // with validation
  };
  // In "other layout" the text has no dash, so it is one unreadable part; the year pin then gives
  // 85, padded to "0085", and the missing month and day fail validation. In "beyond 64 bits" the
  // year overflows and becomes 0, which is a valid year, and the day pin is not needed because the
  // full text already gave 1. In "parts only fill zeros" 1999 stays although the year pin says
  // 2000, while the month 0 is replaced by 3.
  const Case cases[] = {
      {"full date",
       {{"full", "1985-05-17"}},
       Date("1985-05-17", "1985", "05", "17"),
       Date("1985-05-17", "1985", "05", "17")},
      {"day from its own pin",
       {{"full", "1985-05"}, {"day", 17.0}},
       Date("1985-05-17", "1985", "05", "17"),
       Date("1985-05-17", "1985", "05", "17")},
      {"float day cut",
       {{"full", "1985-05"}, {"day", 17.9}},
       Date("1985-05-17", "1985", "05", "17"),
       Date("1985-05-17", "1985", "05", "17")},
      {"impossible date", {{"full", "1985-13-45"}}, Date("1985-13-45", "1985", "13", "45"), kNull},
      {"not a leap year", {{"full", "2021-02-29"}}, Date("2021-02-29", "2021", "02", "29"), kNull},
      {"leap year",
       {{"full", "2020-02-29"}},
       Date("2020-02-29", "2020", "02", "29"),
       Date("2020-02-29", "2020", "02", "29")},
      {"year zero leaps",
       {{"full", "0000-02-29"}},
       Date("0000-02-29", "0000", "02", "29"),
       Date("0000-02-29", "0000", "02", "29")},
      {"century", {{"full", "1900-02-29"}}, Date("1900-02-29", "1900", "02", "29"), kNull},
      {"no date", {{"full", nullptr}}, Date("0000-00-00", "0000", "00", "00"), kNull},
      {"other layout",
       {{"full", "05/17/1985"}, {"year", "85"}},
       Date("0085-00-00", "0085", "00", "00"),
       kNull},
      {"day keeps further dashes",
       {{"full", "2020-01-02-03"}},
       Date("2020-01-00", "2020", "01", "00"),
       kNull},
      {"day pin fills the unread day",
       {{"full", "2020-01-02-03"}, {"day", "3"}},
       Date("2020-01-03", "2020", "01", "03"),
       Date("2020-01-03", "2020", "01", "03")},
      {"integers count as empty",
       {{"year", 2020}, {"month", "1"}, {"day", "2"}},
       Date("0000-01-02", "0000", "01", "02"),
       Date("0000-01-02", "0000", "01", "02")},
      {"negative year",
       {{"year", "-5"}, {"month", "+1"}, {"day", "1"}},
       Date("-005-01-01", "-005", "01", "01"),
       kNull},
      {"parts only fill zeros",
       {{"full", "1999-0-0"}, {"year", "2000"}, {"month", "3"}},
       Date("1999-03-00", "1999", "03", "00"),
       kNull},
      {"pin reading 0",
       {{"month", "0"}, {"day", "x"}},
       Date("0000-00-00", "0000", "00", "00"),
       kNull},
      {"five-digit year",
       {{"full", "12345-01-01"}},
       Date("12345-01-01", "12345", "01", "01"),
       kNull},
      {"beyond 64 bits",
       {{"full", "99999999999999999999-01-01"}, {"day", 1e300}},
       Date("0000-01-01", "0000", "01", "01"),
       Date("0000-01-01", "0000", "01", "01")},
  };
  for (const Case& c : cases) {
    // Each run builds its own transformer, so no wiring carries over between cases.
    EXPECT_EQ(Make(c.inputs, false), c.plain) << c.name;
    EXPECT_EQ(Make(c.inputs, true), c.validated) << c.name;
  }
}

TEST(MakedateTest, Errors) {
  auto t = NewTransformer(config::Attributes(Json::object()), nullptr);
  pin::Pins other;
  // "date" is not one of the known names, so it is ignored and the transformer counts as having no
  // pin.
  other.Set("date", pin::Identity());
  try {
    t->Configure(other);
    // Reached only if Configure does not throw; without it the test would pass silently.
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "must have at least one pin configured");
  }
  // The attribute must be a boolean; the string "yes" is refused rather than converted.
  EXPECT_THROW(NewTransformer(config::Attributes(Json{{"validate", "yes"}}), nullptr),
               platform::errors::Error);
}

}  // namespace
}  // namespace ozt::transformer::makedate

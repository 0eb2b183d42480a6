/*
 * Checks the phone number transformer through its pins and, separately, the country lookup behind
 * it. The helper wires constant number and country pins into a new transformer and collects the
 * named outputs, so a row is just an input pair and its expected values. Further tests cover the
 * rule for mobile numbers and the error for an unwired pin.
 */
#include "ozt/transformer/normalizephonenumber/normalizephonenumber.h"

#include <gtest/gtest.h>

#include "ozt/transformer/normalizephonenumber/country.h"
#include "platform/errors/errors.h"

namespace ozt::transformer::normalizephonenumber {
namespace {

using Json = platform::json::Json;

// nationalNumber, countryCode, e164 (or the names given).
std::vector<Json> Outputs(const Json& number, const Json& country,
                          const std::vector<std::string>& names = {"nationalNumber", "countryCode",
                                                                   "e164"}) {
  // A new transformer for each call starts with no remembered parses, so no row can be answered
  // from an earlier one.
  auto transformer = NewTransformer(nullptr);
  pin::Pins outputs = transformer->OutputPins();
  pin::Pins inputs;
  inputs.Set("number", [number](const pin::Context&, const Json&) { return number; });
  inputs.Set("country", [country](const pin::Context&, const Json&) { return country; });
  transformer->Configure(inputs);
  std::vector<Json> result;
  for (const std::string& name : names) {
    // Null data is enough because the wired inputs ignore it; the transformer passes it on to them
    // without looking at it.
    result.push_back(outputs.Get(name)(platform::context::Context::Background(), nullptr));
  }
  return result;
}

TEST(NormalizePhoneNumber, Outputs) {
  const std::vector<Json> nulls = {nullptr, nullptr, nullptr};
  const std::vector<Json> berlin = {"3012345678", "49", "+493012345678"};
  struct Case {
    Json number, country;
    std::vector<Json> want;
  };
  // With "+" the number carries its own country, so "US" or no country still gives the Berlin
  // result; in national form it needs a known country. The string "276" is a valid numeric code,
  // but the JSON number 49 is not a string and counts as no country. "+49 30 12345678" is 15 bytes
  // long, so 235 spaces bring it to exactly 250, and one more makes it null.
  const std::vector<Case> cases = {
      {"+49 30 12345678", nullptr, berlin},
      {"+49 (0)30 1234-5678", "US", berlin},
      {"030 12345678", "DE", berlin},
      {"030/12345678", "Germany", berlin},
      {"030 12345678", " deu ", berlin},
      {"030 12345678", "276", berlin},
      {"0049 30 12345678", "Deutschland", berlin},
      {"8 (495) 123-45-67", "Россия", {"4951234567", "7", "+74951234567"}},
      {"0532 123 45 67", "Türkiye", {"5321234567", "90", "+905321234567"}},
      {"044 123 4567", "UKR", {"441234567", "380", "+380441234567"}},
      {"(202) 555-0143", "United States", {"2025550143", "1", "+12025550143"}},
      {"020 7946 0958", "GB", {"2079460958", "44", "+442079460958"}},
      {"06 12 34 56 78", "France", {"612345678", "33", "+33612345678"}},
      {"030 12345678", nullptr, nulls},
      {"030 12345678", "Atlantis", nulls},
      {"030 12345678", "", nulls},
      {"030 12345678", 49, nulls},
      {"no number", "DE", nulls},
      {4930123456, "DE", nulls},
      {nullptr, "DE", nulls},
      {"", "DE", {"", "", ""}},
      {"", nullptr, {"", "", ""}},
      // Up to the library's bound of 250 bytes a number is read; a longer text never is.
      {"+49 30 12345678" + std::string(235, ' '), nullptr, berlin},
      {"+49 30 12345678" + std::string(236, ' '), nullptr, nulls},
      {std::string(1024, '1'), "DE", nulls},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outputs(c.number, c.country), c.want) << c.number << " " << c.country;
  }
}

// A mobile number is a person's own; a landline, or a number whose plan does not tell, may be a
// household's.
TEST(NormalizePhoneNumber, MobileOnlyWhenThePlanSaysSo) {
  struct Case {
    Json number, country, mobile;
  };
  // The Spanish mobile number parses without a leading 0, and the US number gives null although it
  // is valid, because its plan does not tell mobiles from landlines. Without a country the German
  // mobile number does not parse, so it is null too, while an empty number stays "" as for the
  // other outputs.
  const std::vector<Case> cases = {
      {"0151 2345 6789", "DE", "+4915123456789"},
      {"030 12345678", "DE", nullptr},
      {"06 12 34 56 78", "France", "+33612345678"},
      {"01 42 68 53 00", "France", nullptr},
      {"0532 123 45 67", "Türkiye", "+905321234567"},
      {"612 345 678", "ES", "+34612345678"},
      {"(202) 555-0143", "United States", nullptr},
      {"0151 2345 6789", nullptr, nullptr},
      {"", "DE", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outputs(c.number, c.country, {"mobile"}), std::vector<Json>{c.mobile})
        << c.number << " " << c.country;
  }
}

TEST(NormalizePhoneNumber, CountryLookup) {
  EXPECT_EQ(CountryCode("de"), "DE");
  EXPECT_EQ(CountryCode("Federal Republic of Germany"), "DE");
  // The list also carries an official name for such a country, and any of its name columns may
  // match.
  EXPECT_EQ(CountryCode("Bolivia"), "BO");  // a common name
  EXPECT_EQ(CountryCode("Åland Islands"), "AX");
  EXPECT_EQ(CountryCode("cote d'ivoire"), "CI");
  EXPECT_EQ(CountryCode("Türkiye"), "TR");
  // The code for the United Kingdom is "GB"; a familiar abbreviation is not enough to match.
  EXPECT_EQ(CountryCode("UK"), std::nullopt);  // not a code of the list
  // Names in the country's own language and script, as a local source writes them.
  const std::vector<std::pair<std::string, std::string>> own = {
      {"Deutschland", "DE"}, {" polska ", "PL"}, {"TÜRKIYE", "TR"}, {"Espana", "ES"},
      {"Ελλάδα", "GR"},      {"ελλαδα", "GR"},   {"Россия", "RU"},  {"Україна", "UA"},
      {"Österreich", "AT"},  {"Suisse", "CH"},   {"Sverige", "SE"}, {"Magyarország", "HU"},
      {"RUS", "RU"},         {"ukr", "UA"},      {"GRC", "GR"},     {"Italia", "IT"},
  };
  // The spellings differ from the table on purpose: "ελλαδα" lacks the accent, "Espana" the tilde,
  // and " polska " has spaces around it. Both sides go through the same key function, so "TÜRKIYE"
  // and "Türkiye" meet at "turkiye".
  for (const auto& [name, code] : own) EXPECT_EQ(CountryCode(name), code) << name;
  EXPECT_EQ(CountryCode(""), std::nullopt);
}

TEST(NormalizePhoneNumber, PinsAreRequired) {
  auto transformer = NewTransformer(nullptr);
  pin::Pins inputs;
  // With "number" wired, the first lookup succeeds and the error must come from the second, naming
  // "country".
  inputs.Set("number", [](const pin::Context&, const Json&) { return Json("1"); });
  try {
    transformer->Configure(inputs);
    FAIL() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(std::string(e.what()), "pin with name country does not exist");
  }
}

}  // namespace
}  // namespace ozt::transformer::normalizephonenumber

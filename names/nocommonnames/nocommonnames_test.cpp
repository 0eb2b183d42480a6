#include "names/nocommonnames/nocommonnames.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace names::nocommonnames {
namespace {

ozt::config::Attributes Attrs(std::string_view json) {
  return ozt::config::Attributes(platform::json::Parse(json));
}

std::string ErrorText(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(NoCommonNamesTest, DropsTheMostFrequentNames) {
  struct Case {
    const char* attributes;
    const char* value;
    const char* result;
  };
  const Case cases[] = {
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "SMITH", ""},
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "Smith", ""},
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "Smyth", "Smyth"},  // own letter case kept
      // Unicode case mapping: capital I with dot above lower-cases to i.
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "SM\u0130TH", ""},
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "Johnson", "Johnson"},
      {R"({"preset": "US_LAST_NAME", "topN": 1.9})", "Johnson", "Johnson"},  // truncated
      {R"({"preset": "US_LAST_NAME", "topN": "2"})", "Johnson", ""},
      {R"({"preset": "US_FIRST_NAME", "topN": 0})", "Michael", "Michael"},
      {R"({"preset": "US_FIRST_NAME", "topN": 3})", "JOHN", ""},
      {R"({"preset": "US_CITY", "topN": 1000})", "Washington, D.C.", ""},
      {R"({"preset": "US_CITY", "topN": 1000})", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewOperation(Attrs(c.attributes))(c.value), c.result)
        << c.attributes << " " << c.value;
  }
}

TEST(NoCommonNamesTest, ConstructionErrors) {
  struct Case {
    const char* attributes;
    const char* error;
  };
  const Case cases[] = {
      {R"({"topN": 1})", "value for attribute key preset does not exist"},
      // Both attributes are read before the preset is loaded.
      {R"({"preset": "US_STATE"})", "value for attribute key topN does not exist"},
      {R"({"preset": "US_STATE", "topN": 1})",
       "open presets/common/US_STATE.csv: file does not exist"},
      {R"({"preset": "NICKNAMES", "topN": 1})",
       "open presets/common/NICKNAMES.csv: file does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText([&] { NewOperation(Attrs(c.attributes)); }), c.error) << c.attributes;
  }
}

}  // namespace
}  // namespace names::nocommonnames

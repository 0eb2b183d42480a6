/*
 * Checks the common-name filter against the embedded lists: which values it empties for a given
 * preset and count, and which load errors its construction passes on.
 */
#include "names/nocommonnames/nocommonnames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace names::nocommonnames {
namespace {

using platform::errors::ErrorOf;

TEST(NoCommonNamesTest, DropsTheMostFrequentNames) {
  struct Case {
    const char* preset;
    int64_t top_n;
    const char* value;
    const char* result;
  };
  // "Johnson" is kept at count 1 and dropped at 2, which pins the cut-off; count 0 drops nothing.
  // The empty value comes out empty whether listed or not.
  const Case cases[] = {
      {"US_LAST_NAME", 1, "SMITH", ""},
      {"US_LAST_NAME", 1, "Smith", ""},
      {"US_LAST_NAME", 1, "Smyth", "Smyth"},  // own letter case kept
      // Unicode case mapping: capital I with dot above lower-cases to i.
      {"US_LAST_NAME", 1, "SM\u0130TH", ""},
      {"US_LAST_NAME", 1, "Johnson", "Johnson"},
      {"US_LAST_NAME", 2, "Johnson", ""},
      {"US_FIRST_NAME", 0, "Michael", "Michael"},
      {"US_FIRST_NAME", 3, "JOHN", ""},
      {"US_CITY", 1000, "Washington, D.C.", ""},
      {"US_CITY", 1000, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NewOperation(c.preset, c.top_n)(c.value), c.result)
        << c.preset << " " << c.top_n << " " << c.value;
  }
}

TEST(NoCommonNamesTest, ConstructionErrors) {
  EXPECT_EQ(ErrorOf([] { NewOperation("US_STATE", 1); }),
            "open presets/common/US_STATE.csv: file does not exist");
  // This preset exists only as a canonical list, and the filter searches the common ones.
  EXPECT_EQ(ErrorOf([] { NewOperation("NICKNAMES", 1); }),
            "open presets/common/NICKNAMES.csv: file does not exist");
}

}  // namespace
}  // namespace names::nocommonnames

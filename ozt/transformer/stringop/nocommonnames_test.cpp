// The "nocommonnames" operation's attributes; the filter itself is tested with its package.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/transformer/stringop/stringop.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"
#include "platform/json/json.h"

namespace ozt::transformer::stringop {
namespace {

using platform::errors::ErrorOf;

// Goes through CreateOperation, so the tests cover the registry entry, its attribute reading and
// the error prefix. The list provider is there to fill the parameter: the nocommonnames entry does
// not use it.
Operation NoCommonNames(std::string_view attributes) {
  const config::RefListProvider lists =
      config::CreateRefListProvider(platform::context::Context::Background(), {}, nullptr);
  return CreateOperation("nocommonnames", lists,
                         config::Attributes(platform::json::Parse(attributes)));
}

TEST(NoCommonNamesOperationTest, ReadsPresetAndTopN) {
  struct Case {
    const char* attributes;
    const char* value;
    const char* result;
  };
  // The rows pin down how topN is read. Johnson stays at 1 and is dropped at 2, so it shows which
  // limit took effect: 1.9 must act as 1, and the string "2" must act as the number 2. SMITH shows
  // that case does not matter, and a topN of 0 filters nothing.
  const Case cases[] = {
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "SMITH", ""},
      {R"({"preset": "US_LAST_NAME", "topN": 1})", "Johnson", "Johnson"},
      {R"({"preset": "US_LAST_NAME", "topN": 1.9})", "Johnson", "Johnson"},  // truncated
      {R"({"preset": "US_LAST_NAME", "topN": "2"})", "Johnson", ""},
      {R"({"preset": "US_FIRST_NAME", "topN": 0})", "Michael", "Michael"},
  };
  for (const Case& c : cases) {
    // A failed expectation does not end the loop, so the message names the attributes and the
    // value of the row.
    EXPECT_EQ(NoCommonNames(c.attributes)(c.value), c.result) << c.attributes << " " << c.value;
  }
}

TEST(NoCommonNamesOperationTest, ConstructionErrors) {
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
    // The operation is built but not called, so the error has to come from construction. The
    // prefix is the one CreateOperation puts before the constructor's own message.
    EXPECT_EQ(ErrorOf([&] { NoCommonNames(c.attributes); }),
              std::string("could not create string operation nocommonnames: ") + c.error)
        << c.attributes;
  }
}

}  // namespace
}  // namespace ozt::transformer::stringop

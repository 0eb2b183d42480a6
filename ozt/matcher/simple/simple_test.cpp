/*
 * Checks the matcher as the factory builds it, from attributes parsed out of JSON text and a
 * provider that knows a single id. The cases follow a value to its index key, an absent value to
 * its outcome or thrown message, and bad attributes to the text of their error. A shared helper
 * reduces an index to its key texts, so a test compares plain strings.
 */
#include "ozt/matcher/simple/simple.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::matcher::simple {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;

resolver::Provider Resolvers() {
  return [](const std::string& id) {
    if (id != "name") throw platform::errors::Errorf("invalid resolver {}", id);
    return resolver::Resolver("name", nullptr, "");
  };
}

config::Attributes Attrs(const char* json) { return config::Attributes(Json::parse(json)); }

std::vector<std::string> Keys(const index::Index& idx) {
  std::vector<std::string> keys;
  for (const auto& [key, values] : idx) {
    // The key alone decides the match, so a value part stored beside it would be a mistake.
    EXPECT_TRUE(values.empty());
    keys.push_back(key.Text());
  }
  return keys;
}

TEST(SimpleMatcherTest, IndexesTheValueTextAsOneKey) {
  auto m = NewMatcher(Resolvers(), Attrs(R"({"resolverID": "name", "mustExist": false})"));
  auto ctx = platform::context::Context::Background();
  struct Case {
    Json value;
    std::string key;
  };
  // The colon comes back escaped, so 12:30 is expected as 12\:30, and the number 1e6 takes the
  // exponent form.
  for (const Case& c : std::vector<Case>{{Json("Anna"), "Anna"},
                                         {Json("12:30"), "12\\:30"},
                                         {Json(1e6), "1e+06"},
                                         {Json(nullptr), ""}}) {
    resolver::Values values;
    // A null case leaves the name out of the map altogether, which makes the value absent rather
    // than present and empty.
    if (!c.value.is_null()) values["name"] = c.value;
    auto idx = m->Index(ctx, values);
    ASSERT_TRUE(idx.has_value());
    EXPECT_EQ(Keys(*idx), std::vector<std::string>{c.key}) << c.value;
  }
  std::vector<std::string> parts = {"a", "b"};
  // The sides differ in length, two parts against one, so swapped or trimmed remainders would show
  // in the sizes below.
  MatchResult result = m->Matches(parts, Parts(parts).subspan(1));
  EXPECT_EQ(result.score, 100);
  EXPECT_EQ(result.rest1.size(), 2u);
  EXPECT_EQ(result.rest2.size(), 1u);
  EXPECT_TRUE(m->IsKeyOnly());
}

// Indexing reports the absent value as its outcome; the throwing form throws its message.
TEST(SimpleMatcherTest, AbsentValueIsAnErrorByDefault) {
  auto m = NewMatcher(Resolvers(), Attrs(R"({"resolverID": "name"})"));
  const IndexOutcome outcome = m->IndexOrAbsent(platform::context::Context::Background(), {});
  EXPECT_FALSE(outcome.index.has_value());
  EXPECT_EQ(outcome.absent, "resolver value is required, but was <nil>");
  try {
    m->Index(platform::context::Context::Background(), {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.Text(), "resolver value is required, but was <nil>");
  }
}

TEST(SimpleMatcherTest, ConstructionErrors) {
  struct Case {
    const char* attributes;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "value for attribute key resolverID does not exist"},
           {R"({"resolverID": "other"})", "invalid resolver other"},
           {R"({"resolverID": "name", "mustExist": "true"})",
            "invalid type string for attribute key mustExist"},
       }) {
    try {
      NewMatcher(Resolvers(), Attrs(c.attributes));
      // Records the failure and goes on, so the remaining cases still run.
      ADD_FAILURE() << "no error for " << c.attributes;
    } catch (const Error& e) {
      EXPECT_EQ(e.Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace ozt::matcher::simple

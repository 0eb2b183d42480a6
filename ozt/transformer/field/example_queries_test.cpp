// The example person configuration's jq queries were rewritten to do less work per value (a cheap
// test before a `gsub`, `match` in place of `splits` and of a `gsub` over every character, and
// the like). The texts they replaced are kept in testdata/person_queries_before.json: each query of
// the configuration must give what its earlier text gives, on every input of
// testdata/person_queries_inputs.json (names with titles and suffixes, Cyrillic, Greek and Arabic
// script, odd dates, e-mail and phone shapes, streets, and values of every kind), and read the
// same members of a record, so that its results are remembered as before. One query was narrowed
// on purpose since: the e-mail's given name is read only for a record without a first name (the
// join it feeds prefers the first name), so it answers null where the record has one and reads
// the first name besides the address.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ozt/transformer/field/jq.h"
#include "platform/json/json.h"

namespace ozt::transformer::field {
namespace {

using platform::json::Json;

Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return platform::json::Parse(text);
}

// The jq query of each field transformer of the example configuration, by transformer ID.
std::map<std::string, std::string> ExampleQueries() {
  std::map<std::string, std::string> queries;
  const Json rules = ReadJson(ZB_SOURCE_DIR "/examples/person-rules.json");
  for (const Json& transformer : rules["transformers"]) {
    const Json attributes = transformer.value("attributes", Json::object());
    if (attributes.value("jqSyntax", false)) {
      queries[transformer["id"].get<std::string>()] = attributes["path"].get<std::string>();
    }
  }
  return queries;
}

// Whether the record has a first name, for which the narrowed e-mail query answers null.
bool HasFirstName(const Json& input) {
  if (!input.is_object()) return false;
  auto it = input.find("firstName");
  return it != input.end() && it->is_string() && !it->get<std::string>().empty();
}

TEST(ExampleQueriesTest, RewrittenQueriesGiveWhatTheirEarlierTextGave) {
  const std::map<std::string, std::string> queries = ExampleQueries();
  const Json before = ReadJson("testdata/person_queries_before.json");
  const Json inputs = ReadJson("testdata/person_queries_inputs.json");
  ASSERT_FALSE(before.empty());
  ASSERT_GT(inputs.size(), 100u);
  for (const auto& [id, earlier_text] : before.items()) {
    auto found = queries.find(id);
    ASSERT_NE(found, queries.end()) << "no jq query " << id << " in the example configuration";
    const JqQuery earlier(earlier_text.get<std::string>());
    const JqQuery now(found->second);
    const bool narrowed = id == "emailGivenName";
    EXPECT_EQ(now.dependency().kind, earlier.dependency().kind) << id;
    if (narrowed) {
      EXPECT_EQ(now.dependency().members, (std::vector<std::string>{"firstName", "email"})) << id;
    } else {
      EXPECT_EQ(now.dependency().members, earlier.dependency().members) << id;
    }
    size_t results = 0;
    for (const Json& input : inputs) {
      JqQuery::Results expected = earlier.Run(input);
      if (narrowed && HasFirstName(input)) expected = std::vector<Json>{Json()};
      EXPECT_EQ(now.Run(input), expected) << id << " on " << input.dump();
      if (expected && !expected->empty() && !expected->front().is_null()) ++results;
    }
    // The table reaches each query past its guards: some inputs give a value.
    EXPECT_GT(results, 0u) << id;
  }
}

}  // namespace
}  // namespace ozt::transformer::field

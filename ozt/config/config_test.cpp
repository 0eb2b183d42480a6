/*
 * Checks reading a whole configuration from a stream and the refusal of bad members. The first
 * test feeds one document that touches most record kinds and inspects the decoded fields; the
 * second expects an exception from small broken documents.
 */
#include "ozt/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace ozt::config {
namespace {

using ::testing::ElementsAre;

TEST(ConfigTest, ReadsTheDocumentRegardlessOfCase) {
  // "Comparers" and "sourceId" differ in case from the names the decoder asks for, "unknown" must
  // be ignored, and the text after the closing brace would be an error if it were parsed.
  std::istringstream in(R"({
    "Comparers": [{"id": "c1", "type": "exact"}],
    "transformers": [{"id": "t1", "type": "field", "attributes": {"path": "a", "n": 1},
                      "inputPins": {"default": null, "other": {"sourceId": "t0", "sourcePin": "x"}}}],
    "resolvers": [{"id": "r1", "inputPin": {"sourceID": "t1", "sourcePin": "p"}}, {"id": "r2"}],
    "rules": [{"id": "ru", "matcherIDs": ["m1", "m2"], "attributes": {"ignoreErrors": true}}],
    "ruleSets": [{"id": "rs", "ruleIDs": ["ru"]}],
    "searchRuleSetIDs": {"default": "rs"},
    "mutationRuleSetGroups": {"g": {"indexRuleSetID": "a", "linkRuleSetID": "b",
                                    "deduplicateRuleSetID": null}},
    "scores": {"consistency": []},
    "unknown": 5
  } trailing text is not read)");
  Config c = ReadConfig(in);
  ASSERT_EQ(c.comparers.size(), 1u);
  EXPECT_EQ(c.comparers[0].type, "exact");
  ASSERT_EQ(c.transformers.size(), 1u);
  EXPECT_TRUE(c.transformers[0].attributes.Any("n").is_number_float());
  // at() throws for a missing key, so this also proves that the null pin kept its entry.
  EXPECT_FALSE(c.transformers[0].input_pins.at("default").has_value());
  EXPECT_EQ(c.transformers[0].input_pins.at("other")->source_id, "t0");
  EXPECT_EQ(c.resolvers[0].input_pin.source_pin, "p");
  EXPECT_EQ(c.resolvers[1].input_pin.source_id, "");
  EXPECT_THAT(c.rules[0].matcher_ids, ElementsAre("m1", "m2"));
  EXPECT_TRUE(c.rules[0].attributes.Bool("ignoreErrors"));
  EXPECT_EQ(c.search_rule_set_ids.at("default"), "rs");
  EXPECT_FALSE(c.mutation_rule_set_groups.at("g").deduplicate_rule_set_id.has_value());
  // A category with an empty list still gets an entry.
  EXPECT_EQ(c.scores.count(score::Category::kConsistency), 1u);
  EXPECT_TRUE(c.reference_lists.empty());
}

TEST(ConfigTest, MemberValidationStopsReading) {
  EXPECT_THROW(DecodeConfig(platform::json::Parse(R"({"scores": {"other": []}})")),
               platform::errors::Error);
  EXPECT_THROW(DecodeConfig(platform::json::Parse(R"({"rules": {}})")), platform::errors::Error);
  // Only member names ignore case. The type is a value looked up exactly, so "Token" does not
  // match the registered "token".
  EXPECT_THROW(
      DecodeConfig(platform::json::Parse(
          R"({"referenceLists": [{"id": "l", "meta": {"header": [{"type": "Token"}]}}]})")),
      platform::errors::Error);
}

}  // namespace
}  // namespace ozt::config

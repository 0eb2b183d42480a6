/*
 * Checks decoding from JSON text to typed scores: one well-formed document, then inputs that must
 * be refused, compared by message or by error type.
 */
#include "ozt/config/score/score.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::config::score {
namespace {

using platform::errors::ErrorOf;

TEST(ScoreTest, DecodesScores) {
  // "ResolverId" is spelled unlike "resolverID", so this also covers matching member names
  // regardless of case.
  Scores scores = DecodeScores(platform::json::Parse(
      R"({"consistency": [{"ResolverId": "r1", "weight": 2.5, "type": "date"}, {"resolverID": "r2"}]})"));
  ASSERT_EQ(scores.size(), 1u);
  const auto& list = scores.at(Category::kConsistency);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Config{"r1", 2.5, AttributeType::kDate}));
  // Without "type" the type stays empty and no error is raised.
  EXPECT_EQ(list[1], (Config{"r2", 0, AttributeType::kNone}));
  EXPECT_TRUE(DecodeScores(nullptr).empty());
}

TEST(ScoreTest, RefusesUnknownNames) {
  EXPECT_EQ(ErrorOf([] { DecodeScores(platform::json::Parse(R"({"Consistency": []})")); }),
            "invalid score category Consistency");
  // Values, unlike member names, are matched by exact letters: "Text" is not "text".
  EXPECT_EQ(ErrorOf([] {
              DecodeScores(platform::json::Parse(R"({"consistency": [{"type": "Text"}]})"));
            }),
            "invalid score type Text");
  EXPECT_THROW(UnmarshalCategoryJson(platform::json::Parse("1")), platform::errors::Error);
  EXPECT_EQ(UnmarshalCategoryJson(platform::json::Parse(R"("consistency")")),
            Category::kConsistency);
  // A number in quotes is a string, so it is no valid weight.
  EXPECT_THROW(DecodeConfig(platform::json::Parse(R"({"weight": "1"})")), platform::errors::Error);
}

}  // namespace
}  // namespace ozt::config::score

#include "core/internal/pkg/matchable/matchable.h"

#include <gtest/gtest.h>

namespace core::matchable {
namespace {

using platform::json::Json;

TEST(MatchableTest, RecordPresentsItsReferenceAndData) {
  plugin_api::Record r{.ID = "a", .Data = Json{{"x", 1.0}}};
  EXPECT_EQ(Record(r).ID(), "a");
  r.Meta = plugin_api::RecordMeta{.Version = 2};
  RecordInput in = Record(r);
  EXPECT_EQ(in.ID(), "a:2");
  EXPECT_EQ(&in.Data(), &r.Data);  // a view, not a copy

  // Values written back by a rule set land in the record itself.
  ozt::ModifiableInput writable(in);
  writable.Modify("norm.name", "ANN");
  EXPECT_EQ(r.Data["norm"]["name"], "ANN");
}

TEST(MatchableTest, SearchParametersAlwaysPresentX) {
  plugin_api::SearchParameters empty = Json::object();
  plugin_api::SearchParameters params = Json{{"id", "a"}, {"name", "ann"}};
  EXPECT_EQ(SearchParameters(empty).ID(), "x");
  EXPECT_EQ(SearchParameters(params).ID(), "x");
  EXPECT_EQ(&SearchParameters(params).Data(), &params);
}

}  // namespace
}  // namespace core::matchable

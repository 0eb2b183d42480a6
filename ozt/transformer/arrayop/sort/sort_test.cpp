/*
 * Checks Compare on a table of pairs, then the whole operation in both directions. Many of the
 * pairs sit where a conversion could lose the answer: just past 2^53, at the ends of the 64-bit
 * ranges, and at fractions, infinities and NaN. Others cross from one kind to another.
 */
#include "ozt/transformer/arrayop/sort/sort.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ozt::transformer::arrayop::sort {
namespace {

// Integers against floats are compared exactly: converting the integer to the nearest float
// would make these pairs equal.
TEST(SortTest, ComparesIntegersAndFloatsExactly) {
  const double two53 = 9007199254740992.0;
  const double two63 = 9223372036854775808.0;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json a, b;
    int want;
  };
  // Results are tested for equality, so Compare must return exactly -1, 0 or 1, which is more than
  // the sign its declaration promises.
  const Case cases[] = {
      {int64_t{9007199254740993}, two53, 1},
      {two53, int64_t{9007199254740993}, -1},
      {std::numeric_limits<int64_t>::max(), two63, -1},
      {std::numeric_limits<int64_t>::min(), -two63, 0},
      {std::numeric_limits<uint64_t>::max(), 18446744073709551616.0, -1},
      {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(), 1},
      {1, 1.5, -1},
      {-1, -1.5, 1},
      {2, 2.0, 0},
      {0, -0.0, 0},
      {5, inf, -1},
      {5, -inf, 1},
      {5, nan, 1},
      {nan, -inf, -1},
      {nan, nan, 0},
      {"B", "a", -1},
      {"a", "a", 0},
      {10, "1", -1},
      {"z", true, -1},
      {true, Json::array(), 0},
      {Json::object(), nullptr, -1},
      {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " " << c.b;
  }
}

TEST(SortTest, StableAndReversed) {
  // With no attributes the order falls back to ascending.
  auto asc = NewOperation(config::Attributes());
  auto desc = NewOperation(config::Attributes(Json{{"asc", false}}));
  // 1.0 and 1 compare equal, as do true and [2], so their places in the output show that ties keep
  // list order when ascending and swap when descending.
  const Json list = Json::array({1.0, "x", 1, true, Json::array({2}), 0.5});
  EXPECT_EQ(asc(list).dump(), R"([0.5,1.0,1,"x",true,[2]])");
  EXPECT_EQ(desc(list).dump(), R"([[2],true,"x",1,1.0,0.5])");
}

}  // namespace
}  // namespace ozt::transformer::arrayop::sort

/*
 * Runs the same token pairs through a comparer without folds and one that folds "y" to "i", so
 * each row shows what the fold alone changes.
 */
#include "ozt/comparer/distinct/distinct.h"

#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::comparer::distinct {
namespace {

using Json = platform::json::Json;

TEST(DistinctComparerTest, DifferentScoresUnlessEqualOnceFolded) {
  auto plain = NewComparer(config::Attributes(Json::object()));
  auto folded = NewComparer(config::Attributes(Json{{"folds", {{{"from", "y"}, {"to", "i"}}}}}));
  struct Case {
    std::string token1, token2;
    int plain, folded;
  };
  // In the second and third rows folding removes the only difference, so the score drops from 100
  // to 0. The last two rows differ by more than the fold covers and stay at 100.
  for (const Case& c : std::vector<Case>{
           {"mariia.zaitseva", "mariia.zaitseva", 0, 0},
           {"mariya.zaitseva", "mariia.zaitseva", 100, 0},
           {"iakovlev", "yakovlev", 100, 0},
           {"mariia.zaitseva", "mariia.zaitsev", 100, 100},
           {"anna", "", 100, 100},
       }) {
    EXPECT_EQ(plain->Compare(c.token1, c.token2), c.plain) << c.token1 << " / " << c.token2;
    EXPECT_EQ(folded->Compare(c.token1, c.token2), c.folded) << c.token1 << " / " << c.token2;
  }
  // An empty "from" is refused at construction, before any token is compared.
  EXPECT_THROW(NewComparer(config::Attributes(Json{{"folds", {{{"from", ""}, {"to", "i"}}}}})),
               platform::errors::Error);
}

}  // namespace
}  // namespace ozt::comparer::distinct

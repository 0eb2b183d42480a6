#include "graph/cc/components.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace graph::cc {
namespace {

using Components = std::map<uint64_t, std::vector<uint32_t>>;

TEST(ConnectedComponentsTest, JoinsKeepFirstSideFirst) {
  ConnectedComponents cc;
  cc.Add(0, 1);
  cc.Add(2, 3);
  cc.Add(1, 2);  // both known: new number 2, 0's side first
  cc.Add(3, 0);  // same component: nothing
  cc.Add(4, 4);
  EXPECT_EQ(cc.Components(), (Components{{2, {0, 1, 2, 3}}, {3, {4}}}));
  cc.Add(4, 1);  // the smaller side comes first all the same
  cc.Add(5, 4);  // one end known: appended
  EXPECT_EQ(cc.Components(), (Components{{4, {4, 0, 1, 2, 3, 5}}}));
}

}  // namespace
}  // namespace graph::cc

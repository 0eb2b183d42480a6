#include "graph/cbgc/node_index.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace graph::cbgc {
namespace {

// Random adds and removals over a small ID space, so that runs of the table wrap around its end
// and removals shift entries back across it, checked against a plain map after every step.
TEST(NodeIndexTest, KeepsEveryHeldIDFindableThroughAddsAndRemovals) {
  std::mt19937 rng(7);
  std::vector<std::string> nodes;  // a removed ID's text stays, as in the graph mid-removal
  std::map<std::string, uint32_t> want;
  NodeIndex index;
  for (int step = 0; step < 20000; ++step) {
    const std::string id = "r-" + std::to_string(rng() % 300);
    if (rng() % 3 == 0) {
      EXPECT_EQ(index.Erase(nodes, id), want.erase(id) == 1) << step;
    } else if (auto it = want.find(id); it != want.end()) {
      nodes.push_back(id);  // a second text of a held ID is not taken
      EXPECT_EQ(index.Insert(nodes, static_cast<uint32_t>(nodes.size() - 1)), it->second);
    } else {
      nodes.push_back(id);
      const auto idx = static_cast<uint32_t>(nodes.size() - 1);
      EXPECT_EQ(index.Insert(nodes, idx), idx);
      want.emplace(id, idx);
    }
    ASSERT_EQ(index.size(), want.size()) << step;
    if (step % 97 == 0) {
      for (int k = 0; k < 300; ++k) {
        const std::string probe = "r-" + std::to_string(k);
        auto it = want.find(probe);
        ASSERT_EQ(index.Find(nodes, probe), it == want.end() ? NodeIndex::kAbsent : it->second)
            << step << " " << probe;
      }
    }
  }
  std::map<std::string, uint32_t> visited;
  index.ForEach([&](uint32_t idx) { visited.emplace(nodes[idx], idx); });
  EXPECT_EQ(visited, want);
}

TEST(NodeIndexTest, RebuildHoldsTheListAsItIs) {
  std::vector<std::string> nodes = {"a", "b", "c"};
  NodeIndex index;
  index.Insert(nodes, 0);
  nodes = {"c", "a"};
  index.Rebuild(nodes);
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.Find(nodes, "c"), 0u);
  EXPECT_EQ(index.Find(nodes, "a"), 1u);
  EXPECT_EQ(index.Find(nodes, "b"), NodeIndex::kAbsent);
}

}  // namespace
}  // namespace graph::cbgc

// Random sequences of graph operations, checked after every step for the graph's invariants and
// for JSON forms that read back to the same graph.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "graph/cbgc/graph.h"
#include "graph/cbgc/testing.h"
#include "graph/elist/graph.h"

namespace graph::cbgc {
namespace {

using ::testing::IsEmpty;

std::string WriteJson(const Graph& g) {
  platform::json::Writer w;
  g.MarshalJSONTo(w);
  return w.Take();
}

// With one compiler and library, equal seeds and equal calls give equal graphs, which the batch
// test relies on. The order of argument evaluation and the distribution's algorithm are left to
// the implementation, so a seed may give another graph elsewhere.
class RandomGraphs {
 public:
  explicit RandomGraphs(uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n - 1, so n must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // Just 14 names per prefix make repeated, reversed and self-linking pairs common.
  std::string Node(const std::string& prefix) { return prefix + std::to_string(Below(14)); }
  std::string Rule() { return "r" + std::to_string(Below(3)); }
  std::string Group() { return Below(2) == 0 ? "" : "g"; }

  // Dense enough for cliques to form.
  void Grow(graph::Graph& g, const std::string& prefix, int steps) {
    // About one step in six adds a duplicate and the rest add edges with scores from 0 to 100.
    for (int i = 0; i < steps; ++i) {
      if (Below(6) == 0) {
        g.AddDuplicate(Node(prefix), Node(prefix), Group());
      } else {
        g.AddEdge(Node(prefix), Node(prefix), Rule(), static_cast<uint8_t>(Below(101)));
      }
    }
  }

 private:
  std::mt19937 rng_;
};

// The ASSERT macros return from this function only, so a caller that should stop at the first
// broken graph has to ask HasFatalFailure() itself.
void ExpectSoundAndRoundTrips(const Graph& g) {
  ASSERT_THAT(GraphInspector::Violations(g), IsEmpty()) << WriteJson(g);
  // Both JSON forms read back to the same graph.
  std::string text = WriteJson(g);
  // Graphs are compared by their text: written, read into a new graph and written again, both
  // texts must match to the byte, order included.
  auto back = NewGraph();
  Decoder in(text);
  back->UnmarshalJSONFrom(in);
  ASSERT_EQ(WriteJson(*back), text);
  ASSERT_THAT(GraphInspector::Violations(*back), IsEmpty());
  if (!g.HasCliques()) {
    auto list = elist::NewGraph();
    list->Merge(g);
    platform::json::Writer w;
    list->MarshalJSONTo(w);
    auto list_back = elist::NewGraph();
    Decoder list_in(w.str());
    list_back->UnmarshalJSONFrom(list_in);
    platform::json::Writer w2;
    list_back->MarshalJSONTo(w2);
    ASSERT_EQ(w2.str(), w.str());
  }
}

size_t EdgeCount(const graph::Graph& g) { return g.Edges().size(); }

TEST(InvariantsTest, RandomOperations) {
  // Groups and rules match what Rule() and Group() can return, so each generated edge and
  // duplicate belongs to a known group.
  const graph::RulesPerGroup rules = {{"", {"r0", "r1"}}, {"g", {"r2"}}};
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE(seed);
    RandomGraphs rnd(seed);
    std::shared_ptr<Graph> g = NewGraph();
    rnd.Grow(*g, "n", 40);
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE(step);
      switch (rnd.Below(7)) {
        case 0:
          rnd.Grow(*g, "n", 10);
          break;
        case 1:
          g->ForceCompress();
          break;
        case 2: {
          std::vector<std::string> ids;
          // Yields one to four IDs: a draw of 2 counts down 2, 1, 0 and pushes three. IDs may
          // repeat or name nodes the graph lacks, so the node count is checked against
          // removed_nodes and not against ids.size().
          for (int i = rnd.Below(4); i >= 0; --i) ids.push_back(rnd.Node("n"));
          size_t before = g->NodeCount();
          auto result = g->RemoveNodes(rules, ids);
          EXPECT_EQ(g->NodeCount(), before - result.removed_nodes);
          for (const auto& id : ids) EXPECT_FALSE(g->HasNode(id));
          // A rewrite has to point at a node that survived the removal, even when several members
          // of a duplicate group go at once.
          for (const auto& [group, rewrites] : result.duplicate_rewrites) {
            for (const auto& [from, to] : rewrites) EXPECT_TRUE(g->HasNode(to));
          }
          break;
        }
        case 3: {
          std::string a = rnd.Node("n");
          std::string b = rnd.Node("n");
          size_t before = EdgeCount(*g);
          // The two IDs may be equal or absent. The removal has to cover both directions and all
          // rules, which is why the loop below compares only the end nodes.
          int64_t removed = g->RemoveEdges(a, b);
          EXPECT_EQ(EdgeCount(*g), before - removed);
          for (const auto& e : g->Edges()) {
            auto [x, y, rule] = e->ABR();
            EXPECT_FALSE((x == a && y == b) || (x == b && y == a));
          }
          break;
        }
        case 4: {
          auto other = NewGraph();
          // The prefix holds the step, as in "m7_3", so the merged graph shares no node with g and
          // both counts must add up exactly. The underscore keeps step 1's "m1_12" apart from step
          // 11's "m11_2".
          rnd.Grow(*other, "m" + std::to_string(step) + "_", 30);
          if (rnd.Below(2) == 0) other->ForceCompress();
          size_t nodes = g->NodeCount() + other->NodeCount();
          size_t edges = EdgeCount(*g) + EdgeCount(*other);
          std::string other_text = WriteJson(*other);
          // Merge returns the receiver itself, and the argument must read the same afterwards.
          EXPECT_EQ(g->Merge(*other).get(), g.get());
          EXPECT_EQ(g->NodeCount(), nodes);
          EXPECT_EQ(EdgeCount(*g), edges);
          EXPECT_EQ(WriteJson(*other), other_text);
          break;
        }
        case 5: {
          size_t nodes = g->NodeCount();
          size_t edges = EdgeCount(*g);
          // The parts must divide the graph without loss or overlap and come largest first. At
          // least one part is needed even from an empty graph, since Below() picks the next g from
          // them.
          auto parts = g->Split();
          size_t part_nodes = 0;
          size_t part_edges = 0;
          for (size_t i = 0; i < parts.size(); ++i) {
            auto& part = static_cast<Graph&>(*parts[i]);
            part_nodes += part.NodeCount();
            part_edges += EdgeCount(part);
            if (part.NodeCount() > 0) {
              EXPECT_EQ(part.ConnectedComponents().size(), 1u);
            }
            if (i > 0) {
              EXPECT_LE(part.NodeCount(), parts[i - 1]->NodeCount());
            }
            ExpectSoundAndRoundTrips(part);
          }
          EXPECT_EQ(part_nodes, nodes);
          EXPECT_EQ(part_edges, edges);
          // Carry on with the largest part or, now and then, a smaller one.
          g = std::static_pointer_cast<Graph>(parts[rnd.Below(static_cast<int>(parts.size()))]);
          break;
        }
        // Below(7) ends at 6, so this branch is drawn as often as each of the others.
        default:
          g->Compress();
          break;
      }
      ExpectSoundAndRoundTrips(*g);
      // Later steps on a graph already found broken would only bury the first failure.
      if (HasFatalFailure()) return;
    }
  }
}

// A batch of edges adds what adding them one by one adds: node indexes, adjacency order, repeated
// and reversed edges, edges inside cliques, self-links, rules taking turns edge by edge.
TEST(InvariantsTest, EdgeBatchAddsAsOneByOne) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::shared_ptr<Graph> batch = NewGraph();
    std::shared_ptr<Graph> single = NewGraph();
    {
      // Two generators with the same seed build two equal starting graphs. Even seeds compress
      // both, so the batch is also tried on graphs that may hold cliques.
      RandomGraphs a(seed);
      RandomGraphs b(seed);
      a.Grow(*batch, "n", 60);
      b.Grow(*single, "n", 60);
      if (seed % 2 == 0) {
        batch->ForceCompress();
        single->ForceCompress();
      }
    }
    RandomGraphs rnd(seed * 7919);
    // Appending to a deque leaves pointers to its elements valid, whereas a growing vector would
    // move the strings and leave the specs dangling.
    std::deque<std::string> texts;  // the edges point into it
    std::vector<EdgeSpec> edges;
    auto add = [&](std::string x, std::string y, std::string rule, int score) {
      const std::string* a = &texts.emplace_back(std::move(x));
      const std::string* b = &texts.emplace_back(std::move(y));
      const std::string* r = &texts.emplace_back(std::move(rule));
      edges.push_back({.a = a, .b = b, .rule_id = r, .score = static_cast<uint8_t>(score)});
    };
    // A new record hitting many nodes under every rule, then random edges among old and new nodes.
    for (int i = 0; i < 14; ++i) {
      // The rule changes with each edge while the node pair stays for three, giving 14 * 3 = 42
      // edges with scores 50 to 63.
      for (int r = 0; r < 3; ++r)
        add("x", "n" + std::to_string(i), "r" + std::to_string(r), 50 + i);
    }
    for (int i = 0; i < 40; ++i) {
      std::string x = rnd.Below(3) == 0 ? rnd.Node("new") : rnd.Node("n");
      // One edge in four is a self-link, and a third of the first ends come from the "new" names.
      add(x, rnd.Below(4) == 0 ? x : rnd.Node("n"), rnd.Rule(), rnd.Below(101));
    }
    batch->AddEdges(edges);
    // The order must be the batch's own, because node indexes and adjacency order follow from it.
    for (const EdgeSpec& edge : edges) single->AddEdge(*edge.a, *edge.b, *edge.rule_id, edge.score);
    EXPECT_EQ(GraphInspector::Dump(GraphInspector::Take(*batch)),
              GraphInspector::Dump(GraphInspector::Take(*single)));
    ExpectSoundAndRoundTrips(*batch);
  }
}

}  // namespace
}  // namespace graph::cbgc

/*
 * Exercises the compressed graph through its public calls: adding edges and duplicates, folding
 * triangles into cliques, removing nodes and edges, merging, and splitting. Tests mostly build a
 * small graph, run one operation and compare node order and edge texts, because node order reveals
 * the indexes that the packed entries, cliques and duplicate lists refer to. GraphInspector gives
 * access to stored state that the public calls do not show, such as the cached edge count and
 * clique indexes. Many tests end with a soundness check, so an operation that returns the right
 * answer but leaves inconsistent storage should still fail.
 */
#include "graph/cbgc/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "graph/cbgc/testing.h"

namespace graph::cbgc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Renders edges as "a-b:rule:score" in the order EdgesN yields them: explicit edges first, by rule
// name and then by the index of the a end, followed by clique edges in member order. A negative n
// asks for the whole list. Tests that compare with ElementsAre or EXPECT_EQ therefore check this
// order too.
std::vector<std::string> EdgeTexts(const graph::Graph& g, int64_t n = -1) {
  std::vector<std::string> out;
  for (const auto& e : g.EdgesN(n)) {
    auto [a, b, rule] = e->ABR();
    out.push_back(fmt::format("{}-{}:{}:{}", a, b, rule, e->Score()));
  }
  return out;
}

// An empty list of violations means the stored state is consistent; any entry appears in the
// failure message.
void ExpectSound(const Graph& g) { EXPECT_THAT(GraphInspector::Violations(g), IsEmpty()); }

TEST(GraphTest, AddEdgeCases) {
  struct Case {
    const char* name;
    std::function<void(Graph&)> build;
    std::vector<std::string> nodes;
    // Compared in exact order, so a case also fixes which end is a and which rule comes first.
    std::vector<std::string> edges;
  };
  const std::vector<Case> cases = {
      {"self-link adds only the node", [](Graph& g) { g.AddEdge("x", "x", "r", 50); }, {"x"}, {}},
      {"reverse repeat keeps the first",
       [](Graph& g) {
         // The second call finds the first edge in the adjacency lists and returns before storing
         // anything, so both the direction a-b and the score 40 survive.
         g.AddEdge("a", "b", "r", 40);
         g.AddEdge("b", "a", "r", 90);
       },
       {"a", "b"},
       {"a-b:r:40"}},
      {"one edge per rule",
       [](Graph& g) {
         // Adjacency lists are kept per rule, so the same pair may be linked once under each. The
         // rules sit in an ordered map, which puts r1 before r2 in the result.
         g.AddEdge("a", "b", "r1", 50);
         g.AddEdge("a", "b", "r2", 60);
       },
       {"a", "b"},
       {"a-b:r1:50", "a-b:r2:60"}},
      {"new nodes follow existing ones",
       [](Graph& g) {
         // x and y take indexes 0 and 1, so the ends of the new edge get 2 and 3.
         g.AddNodes({"x", "y"});
         g.AddEdge("a", "b", "r", 100);
       },
       {"x", "y", "a", "b"},
       {"a-b:r:100"}},
      {"scores above 100 are taken as 100",
       [](Graph& g) { g.AddEdge("a", "b", "r", 200); },
       {"a", "b"},
       {"a-b:r:100"}},
      {"repeated IDs in AddNodes",
       [](Graph& g) {
         // The second x is found in the node index and gets its existing position 0, so no third
         // node appears.
         g.AddNodes({"x", "y", "x"});
       },
       {"x", "y"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = NewGraph();
    c.build(*g);
    EXPECT_EQ(g->Nodes(), c.nodes);
    EXPECT_EQ(EdgeTexts(*g), c.edges);
    ExpectSound(*g);
  }
}

TEST(GraphTest, ScoreNeverReachesTheFlagBit) {
  auto g = NewGraph();
  // 255 is clamped to 100 before packing. 100 fits in the seven score bits 24 to 30, which leaves
  // bit 31 free for the A flag.
  g->AddEdge("a", "b", "r", 255);
  const auto slots = GraphInspector::Slots(*g, "r");
  ASSERT_NE(slots, nullptr);
  // The list of a (index 0) names neighbor 1 and carries the flag, as a was given first. The list
  // of b names neighbor 0 without the flag, so enumeration yields the edge once.
  EXPECT_EQ((*slots)[0], std::vector<uint32_t>{1u | (100u << 24) | kAFlag});
  EXPECT_EQ((*slots)[1], std::vector<uint32_t>{0u | (100u << 24)});
}

TEST(GraphTest, CliqueBlocksEdgesOfItsRuleOnly) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 80);
  g->AddEdge("a", "c", "r", 80);
  g->AddEdge("b", "c", "r", 80);
  g->ForceCompress();
  ASSERT_TRUE(g->HasCliques());
  // The explicit a-c entry is gone after compression, so the adjacency lists cannot reject this
  // edge. The shared clique does: both ends map to the same clique position under r, and the score
  // 10 is dropped.
  g->AddEdge("a", "c", "r", 10);
  EXPECT_THAT(EdgeTexts(*g), ElementsAre("a-b:r:80", "a-c:r:80", "b-c:r:80"));
  g->AddEdge("a", "c", "q", 10);
  // The q edge comes first because explicit edges are listed before clique edges. The clique then
  // yields its pairs with i < j, each with the clique's single score.
  EXPECT_THAT(EdgeTexts(*g), ElementsAre("a-c:q:10", "a-b:r:80", "a-c:r:80", "b-c:r:80"));
  ExpectSound(*g);
}

TEST(GraphTest, Duplicates) {
  auto g = NewGraph();
  EXPECT_THAT(g->Duplicates(), IsEmpty());
  g->AddDuplicate("o", "d", "g");
  g->AddDuplicate("o", "d", "g");
  // A node that duplicates itself is still added as a node, but the call stops before creating a
  // group. For the same reason p is in the node list below while group h is missing from the
  // duplicates.
  g->AddDuplicate("o", "o", "g");
  g->AddDuplicate("p", "p", "h");
  EXPECT_EQ(g->Nodes(), (std::vector<std::string>{"o", "d", "p"}));
  DuplicateMap want = {{"g", {{"o", {"d"}}}}};
  EXPECT_EQ(g->Duplicates(), want);
  ExpectSound(*g);
}

TEST(GraphTest, EdgesNLimits) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 80);
  g->AddEdge("b", "c", "r", 80);
  g->AddEdge("a", "c", "r", 80);
  g->ForceCompress();
  // The graph now holds one explicit edge and a clique of three, which stands for 3 * 2 / 2 = 3
  // edges, so 4 in total. A limit of 1 reaches only the explicit edge, and a limit of 100 is cut
  // down to 4.
  g->AddEdge("c", "d", "q", 70);
  EXPECT_THAT(EdgeTexts(*g, 0), IsEmpty());
  EXPECT_THAT(EdgeTexts(*g, 1), ElementsAre("c-d:q:70"));
  EXPECT_EQ(EdgeTexts(*g, -1).size(), 4u);
  EXPECT_EQ(EdgeTexts(*g, 100), EdgeTexts(*g, -1));
}

TEST(DeleteIndexTest, MovesLastAndShrinks) {
  std::vector<uint32_t> list = {1, 2, 3, 4};
  // The last entry, 4, moves into position 0, giving {4, 2, 3}. Order is not kept, which spares
  // shifting the rest of the list.
  DeleteIndex(list, 0);
  EXPECT_EQ(list, (std::vector<uint32_t>{4, 2, 3}));
  // A position beyond the end leaves the list untouched.
  DeleteIndex(list, 7);
  EXPECT_EQ(list.size(), 3u);
  std::vector<uint32_t> big(100, 5);
  // Shrinking to 20 entries keeps the capacity of at least 100. Deleting one leaves 19, below a
  // quarter of that capacity, so the entries are copied to storage of their exact size.
  big.resize(20);
  DeleteIndex(big, 3);
  EXPECT_EQ(big.size(), 19u);
  EXPECT_EQ(big.capacity(), 19u);
  std::vector<uint32_t> one = {9};
  // Removing the only entry swaps in a fresh list, which gives the storage back as well; pop_back
  // alone would keep the capacity at 1.
  DeleteIndex(one, 0);
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(one.capacity(), 0u);
  // The adjacency storage's lists, which hold a few entries in place, behave alike.
  boost::container::small_vector<uint32_t, 1> small = {1, 2, 3};
  DeleteIndex(small, 0);
  EXPECT_EQ(std::vector<uint32_t>(small.begin(), small.end()), (std::vector<uint32_t>{3, 2}));
  // Position 1 is the last entry of {3, 2}, so it is assigned to itself and popped, leaving {3}
  // for the next call to empty.
  DeleteIndex(small, 1);
  DeleteIndex(small, 0);
  EXPECT_TRUE(small.empty());
}

// --- compression ---

std::shared_ptr<Graph> Build(
    const std::vector<std::tuple<std::string, std::string, uint8_t>>& edges,
    const std::string& rule = "r") {
  // Nodes get their indexes in order of first mention, so the order of the edges passed in decides
  // the node order and the member order that tests expect.
  auto g = NewGraph();
  for (const auto& [a, b, s] : edges) g->AddEdge(a, b, rule, s);
  return g;
}

TEST(CompressTest, Cases) {
  struct Case {
    const char* name;
    // Edges are (a, b, score), added under rule r. A folded clique keeps one score, the mean of
    // its edges rounded down: (90 + 70 + 80) / 3 = 80, and 271 / 3 = 90.33 becomes 90.
    std::vector<std::tuple<std::string, std::string, uint8_t>> edges;
    std::vector<std::vector<std::string>> cliques;
    // In the greedy case a-b-c and a-b-d both form triangles that share a-b. Only a-b-c is folded,
    // so a-d and b-d stay explicit and are listed ahead of the clique's edges.
    std::vector<std::string> edges_after;
  };
  const std::vector<Case> cases = {
      {"triangle",
       {{"a", "b", 90}, {"a", "c", 70}, {"b", "c", 80}},
       {{"a", "b", "c"}},
       {"a-b:r:80", "a-c:r:80", "b-c:r:80"}},
      {"truncated mean",
       {{"a", "b", 90}, {"a", "c", 90}, {"b", "c", 91}},
       {{"a", "b", "c"}},
       {"a-b:r:90", "a-c:r:90", "b-c:r:90"}},
      {"path forms no clique", {{"a", "b", 50}, {"b", "c", 60}}, {}, {"a-b:r:50", "b-c:r:60"}},
      {"greedy by degree",
       {{"a", "b", 50}, {"a", "c", 50}, {"a", "d", 50}, {"b", "c", 50}, {"b", "d", 50}},
       {{"a", "b", "c"}},
       {"a-d:r:50", "b-d:r:50", "a-b:r:50", "a-c:r:50", "b-c:r:50"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = Build(c.edges);
    g->ForceCompress();
    auto cliques = g->Cliques();
    if (c.cliques.empty()) {
      EXPECT_FALSE(g->HasCliques());
      // A rule without cliques must not leave an empty entry behind, either in the lists or in the
      // counts.
      EXPECT_THAT(cliques, IsEmpty());
      EXPECT_THAT(g->CliqueCount(), IsEmpty());
    } else {
      EXPECT_EQ(cliques["r"], c.cliques);
    }
    EXPECT_EQ(EdgeTexts(*g), c.edges_after);
    ExpectSound(*g);
  }
}

TEST(CompressTest, TriangleLeavesEdgeMap) {
  auto g = Build({{"a", "b", 90}, {"a", "c", 70}, {"b", "c", 80}});
  g->ForceCompress();
  // Once the three edges are folded, the rule should have no adjacency lists left; the clique
  // alone represents them.
  EXPECT_FALSE(GraphInspector::HasRule(*g, "r"));
  EXPECT_EQ(g->CliqueCount(), (std::map<std::string, int64_t>{{"r", 1}}));
}

TEST(CompressTest, CliqueGrowsWithNewNode) {
  auto g = Build({{"a", "b", 80}, {"a", "c", 80}, {"b", "c", 80}});
  g->ForceCompress();
  // d links to each member of the rule's only clique, and the rule has no other explicit edge.
  // This is the shape that GrowOnlyClique is declared to handle in one pass.
  g->AddEdge("d", "a", "r", 60);
  g->AddEdge("d", "b", "r", 60);
  g->AddEdge("d", "c", "r", 60);
  g->ForceCompress();
  auto cliques = g->Cliques();
  ASSERT_EQ(cliques["r"].size(), 1u);
  EXPECT_THAT(cliques["r"][0], UnorderedElementsAre("a", "b", "c", "d"));
  // Three old edges at 80 and three new ones at 60 average (240 + 180) / 6 = 70, and the single
  // clique score applies to the old pairs as well.
  for (const auto& e : g->Edges()) EXPECT_EQ(e->Score(), 70);
  EXPECT_FALSE(GraphInspector::HasRule(*g, "r"));
  ExpectSound(*g);
}

TEST(CompressTest, RecompressionKeepsCliqueAndSortsIt) {
  auto g = NewGraph();
  // Adding the nodes first fixes the indexes c = 0, a = 1, b = 2, independent of the order in
  // which the edges name them.
  g->AddNodes({"c", "a", "b"});
  g->AddEdge("b", "a", "r", 60);
  g->AddEdge("c", "a", "r", 60);
  g->AddEdge("c", "b", "r", 60);
  g->ForceCompress();
  auto before = GraphInspector::CliqueIndexes(*g, "r");
  // Only the number of cliques is checked here. The order of the members is pinned after the
  // second compression, which has no new explicit edges to work on and must still keep the clique
  // and its score.
  ASSERT_EQ(before.size(), 1u);
  g->ForceCompress();
  EXPECT_EQ(GraphInspector::CliqueIndexes(*g, "r"),
            (std::vector<std::vector<uint32_t>>{{0, 1, 2}}));
  EXPECT_EQ(g->Edges().front()->Score(), 60);
  ExpectSound(*g);
}

TEST(CompressTest, OneCliquePerRule) {
  auto g = NewGraph();
  for (const char* rule : {"r", "q"}) {
    g->AddEdge("a", "b", rule, 50);
    g->AddEdge("a", "c", rule, 50);
    g->AddEdge("b", "c", rule, 50);
  }
  g->ForceCompress();
  // The same three nodes form a clique under each rule, as a node is limited to one clique per
  // rule and not to one overall.
  EXPECT_EQ(g->CliqueCount(), (std::map<std::string, int64_t>{{"q", 1}, {"r", 1}}));
  ExpectSound(*g);
}

TEST(CompressTest, StartsAtThreshold) {
  // A star has no triangles, so compression leaves its edges but resets the count.
  for (int edges : {9999, 10000}) {
    SCOPED_TRACE(edges);
    auto wide = NewGraph();
    for (int i = 0; i < edges; ++i) wide->AddEdge("hub", "n" + std::to_string(i), "r", 50);
    EXPECT_EQ(wide->Compress().get(), wide.get());
    // At 9,999 edges nothing is compressed and the count stays cached. At 10,000 the threshold is
    // met, compression runs, and the count goes back to -1, meaning not counted.
    EXPECT_EQ(GraphInspector::UncompressedEdges(*wide), edges >= 10000 ? -1 : edges);
    // These edges join n0, n1 and n2, which with the hub gives four fully linked nodes. In the
    // first round the cached count rises from 9,999 to 10,002. In the second it stays at -1 while
    // edges are added, so Compress has to count the 10,003 edges afresh.
    wide->AddEdge("n0", "n1", "r", 50);
    wide->AddEdge("n0", "n2", "r", 50);
    wide->AddEdge("n1", "n2", "r", 50);
    wide->Compress();
    EXPECT_TRUE(wide->HasCliques());  // the count is now at or above 10000
  }
  auto below = NewGraph();
  // 9,996 hub edges and the three below make 9,999, one short of the threshold, so the triangles
  // already present must stay uncompressed.
  for (int i = 0; i < 9996; ++i) below->AddEdge("hub", "n" + std::to_string(i), "r", 50);
  below->AddEdge("n0", "n1", "r", 50);
  below->AddEdge("n0", "n2", "r", 50);
  below->AddEdge("n1", "n2", "r", 50);  // 9,999 explicit edges
  below->Compress();
  EXPECT_FALSE(below->HasCliques());
  EXPECT_EQ(GraphInspector::UncompressedEdges(*below), 9999);
  below->AddEdge("n0", "n3", "r", 50);  // 10,000: the cached count moves on
  below->Compress();
  EXPECT_TRUE(below->HasCliques());
  EXPECT_EQ(GraphInspector::UncompressedEdges(*below), -1);
}

// --- removal ---

TEST(RemoveTest, Nodes) {
  struct Case {
    const char* name;
    std::function<void(Graph&)> build;
    std::vector<std::string> remove;
    int64_t nodes;
    int64_t edges;
    // Compared in order, because removal fills each hole with a node from the end and the
    // resulting positions are part of the outcome. Edges are compared in any order.
    std::vector<std::string> nodes_after;
    std::vector<std::string> edges_after;
  };
  const std::vector<Case> cases = {
      {"unknown IDs",
       [](Graph& g) { g.AddEdge("a", "b", "r", 50); },
       {"x", "y"},
       0,
       0,
       {"a", "b"},
       {"a-b:r:50"}},
      {"middle of a path",
       [](Graph& g) {
         // Both edges of b go with it, and c moves from index 2 into the hole at 1.
         g.AddEdge("a", "b", "r", 50);
         g.AddEdge("b", "c", "r", 50);
       },
       {"b"},
       1,
       2,
       {"a", "c"},
       {}},
      {"holes take the last nodes",
       [](Graph& g) {
         // Removing b and c opens holes 1 and 2. e moves from 4 to 1, then d from 3 to 2, giving
         // a, e, d. The repeated c counts once.
         g.AddNodes({"a", "b", "c", "d", "e"});
       },
       {"b", "c", "c"},
       2,
       0,
       {"a", "e", "d"},
       {}},
      {"edges follow moved nodes",
       [](Graph& g) {
         // d moves from index 3 to the hole at 1. Its own lists must move with it, and the entries
         // naming 3 in the lists of a and c must be rewritten to 1, or the edges would point past
         // the node list.
         g.AddNodes({"a", "b", "c", "d"});
         g.AddEdge("d", "c", "r", 40);
         g.AddEdge("a", "d", "r", 30);
       },
       {"b"},
       1,
       0,
       {"a", "d", "c"},
       {"a-d:r:30", "d-c:r:40"}},
      {"member of a four-clique",
       [](Graph& g) {
         // Removing x takes 3 of the 6 pairs. The three members left are just enough to remain a
         // clique; w takes over index 0, yet keeps its place as last member, hence y-w and z-w.
         for (auto [a, b] : std::vector<std::pair<std::string, std::string>>{
                  {"x", "y"}, {"x", "z"}, {"x", "w"}, {"y", "z"}, {"y", "w"}, {"z", "w"}}) {
           g.AddEdge(a, b, "r", 60);
         }
         g.ForceCompress();
       },
       {"x"},
       1,
       3,
       {"w", "y", "z"},
       {"y-z:r:60", "y-w:r:60", "z-w:r:60"}},
      {"member of a triangle",
       [](Graph& g) {
         // Without x only y and z remain, fewer than the three members a clique needs, so y-z has
         // to come back as an explicit edge with the clique's score 75.
         g.AddEdge("x", "y", "r", 75);
         g.AddEdge("x", "z", "r", 75);
         g.AddEdge("y", "z", "r", 75);
         g.ForceCompress();
       },
       {"x"},
       1,
       2,
       {"z", "y"},
       {"y-z:r:75"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = NewGraph();
    c.build(*g);
    auto result = g->RemoveNodes({}, c.remove);
    EXPECT_EQ(result.removed_nodes, c.nodes);
    EXPECT_EQ(result.removed_edges, c.edges);
    EXPECT_THAT(result.duplicate_rewrites, IsEmpty());
    EXPECT_EQ(g->Nodes(), c.nodes_after);
    EXPECT_THAT(EdgeTexts(*g), ::testing::UnorderedElementsAreArray(c.edges_after));
    EXPECT_FALSE(g->HasCliques() && c.nodes_after.size() < 3);
    ExpectSound(*g);
  }
}

std::shared_ptr<Graph> DuplicateFixture() {
  // o with duplicates d1, d2 in group g; o links to e under r and to f under q.
  auto g = NewGraph();
  // Adding the nodes up front gives o, d1, d2, e and f the indexes 0 to 4, whatever order the
  // duplicates and edges name them in.
  g->AddNodes({"o", "d1", "d2", "e", "f"});
  g->AddDuplicate("o", "d1", "g");
  g->AddDuplicate("o", "d2", "g");
  g->AddEdge("o", "e", "r", 70);
  g->AddEdge("o", "f", "q", 50);
  return g;
}

TEST(RemoveTest, PromotesFirstDuplicate) {
  auto g = DuplicateFixture();
  // Group g covers rule r only. The successor d1 therefore takes over o-e, while o-f under q has
  // no one to inherit it and is the one removed edge. The other duplicate, d2, moves under d1.
  auto result = g->RemoveNodes({{"g", {"r"}}}, {"o"});
  EXPECT_EQ(result.removed_nodes, 1);
  EXPECT_EQ(result.removed_edges, 1);
  EXPECT_EQ(result.duplicate_rewrites, (DuplicateRewrites{{"g", {{"o", "d1"}}}}));
  EXPECT_EQ(g->Duplicates(), (DuplicateMap{{"g", {{"d1", {"d2"}}}}}));
  EXPECT_THAT(EdgeTexts(*g), ElementsAre("d1-e:r:70"));
  ExpectSound(*g);
}

TEST(RemoveTest, PromotionIgnoresRemovalOrder) {
  std::vector<std::vector<std::string>> orders = {{"o", "d1"}, {"d1", "o"}};
  std::vector<std::string> nodes;
  for (const auto& order : orders) {
    auto g = DuplicateFixture();
    // d1 is the first duplicate but is itself being removed, so d2 must succeed o whichever ID is
    // named first. No duplicates remain for d2, so the group disappears.
    auto result = g->RemoveNodes({{"g", {"r"}}}, order);
    EXPECT_EQ(result.removed_nodes, 2);
    EXPECT_EQ(result.duplicate_rewrites, (DuplicateRewrites{{"g", {{"o", "d2"}}}}));
    EXPECT_THAT(g->Duplicates(), IsEmpty());
    EXPECT_THAT(EdgeTexts(*g), ElementsAre("d2-e:r:70"));
    // The first order supplies the expected node list, and the second has to reproduce the same
    // positions.
    if (nodes.empty()) nodes = g->Nodes();
    EXPECT_EQ(g->Nodes(), nodes);
    ExpectSound(*g);
  }
}

TEST(RemoveTest, ChainOfDuplicatesDropsEmptyGroup) {
  auto g = NewGraph();
  g->AddDuplicate("o", "d", "g");
  g->AddDuplicate("p", "o", "g");
  // o has no surviving duplicate to promote, and p loses its only one. The list of p then runs
  // empty and takes the group with it.
  auto result = g->RemoveNodes({}, {"o", "d"});
  EXPECT_EQ(result.removed_nodes, 2);
  EXPECT_THAT(g->Duplicates(), IsEmpty());
  EXPECT_EQ(g->Nodes(), std::vector<std::string>{"p"});
  ExpectSound(*g);
}

TEST(RemoveTest, SuccessorKeepsOwnDuplicatesAndGetsNoSelfLink) {
  auto g = NewGraph();
  g->AddDuplicate("o", "s", "g");
  g->AddDuplicate("o", "t", "g");
  g->AddDuplicate("s", "u", "g");
  g->AddEdge("o", "s", "r", 90);  // would become s-s
  g->AddEdge("o", "x", "r", 80);
  g->AddEdge("s", "x", "r", 20);  // s keeps its own edge to x
  auto result = g->RemoveNodes({{"g", {"r"}}}, {"o"});
  EXPECT_EQ(result.duplicate_rewrites, (DuplicateRewrites{{"g", {{"o", "s"}}}}));
  // s keeps its own duplicate u in front and receives t behind it; s itself is no longer listed,
  // as it has become the original.
  EXPECT_EQ(g->Duplicates(), (DuplicateMap{{"g", {{"s", {"u", "t"}}}}}));
  EXPECT_THAT(EdgeTexts(*g), ElementsAre("s-x:r:20"));
  ExpectSound(*g);
}

TEST(RemoveTest, SuccessorNeverJoinsSecondClique) {
  // o is in clique {o, a, b}; its successor s is in clique {s, c, d} of the same rule.
  auto g = NewGraph();
  for (auto [x, y] : std::vector<std::pair<std::string, std::string>>{
           {"o", "a"}, {"o", "b"}, {"a", "b"}, {"s", "c"}, {"s", "d"}, {"c", "d"}}) {
    g->AddEdge(x, y, "r", 60);
  }
  g->ForceCompress();
  ASSERT_EQ(g->CliqueCount()["r"], 2);
  g->AddDuplicate("o", "s", "g");
  // s already belongs to a clique of r and may be in only one per rule, so it cannot take the
  // place of o. The links to a and b become explicit edges to s at the clique's score 60, and the
  // clique {a, b} is too small to stay.
  g->RemoveNodes({{"g", {"r"}}}, {"o"});
  auto cliques = g->Cliques()["r"];
  ASSERT_EQ(cliques.size(), 1u);
  EXPECT_THAT(cliques[0], UnorderedElementsAre("s", "c", "d"));
  EXPECT_THAT(EdgeTexts(*g), ::testing::IsSupersetOf({"a-s:r:60", "b-s:r:60"}));
  ExpectSound(*g);

  // A successor outside any clique joins the removed original's clique instead.
  auto h = NewGraph();
  h->AddEdge("o", "a", "r", 60);
  h->AddEdge("o", "b", "r", 60);
  h->AddEdge("a", "b", "r", 60);
  h->ForceCompress();
  // The explicit s-a edge exists before s enters the clique. Afterwards the clique covers that
  // pair, so keeping the edge would break the rule against explicit edges between members of one
  // clique.
  h->AddEdge("s", "a", "r", 30);
  h->AddDuplicate("o", "s", "g");
  h->RemoveNodes({{"g", {"r"}}}, {"o"});
  auto joined = h->Cliques()["r"];
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_THAT(joined[0], UnorderedElementsAre("s", "a", "b"));
  ExpectSound(*h);
}

TEST(RemoveTest, Edges) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 50);
  g->AddEdge("b", "a", "q", 50);
  // Removal covers the pair under each rule and in either direction, so a-b under r and b-a under
  // q count as two.
  EXPECT_EQ(g->RemoveEdges("a", "b"), 2);
  EXPECT_THAT(g->Edges(), IsEmpty());
  // An unknown ID and a pair of equal IDs both give 0.
  EXPECT_EQ(g->RemoveEdges("a", "zz"), 0);
  EXPECT_EQ(g->RemoveEdges("a", "a"), 0);

  auto four = NewGraph();
  for (auto [x, y] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"a", "c"}, {"a", "d"}, {"b", "c"}, {"b", "d"}, {"c", "d"}}) {
    four->AddEdge(x, y, "r", 80);
  }
  four->ForceCompress();
  // A clique cannot lack a single pair, so b leaves it and a, c, d remain. The links of b to c and
  // d become explicit edges: 3 clique pairs plus 2 make the 5 edges expected below.
  EXPECT_EQ(four->RemoveEdges("a", "b"), 1);
  auto cliques = four->Cliques()["r"];
  ASSERT_EQ(cliques.size(), 1u);
  EXPECT_THAT(cliques[0], UnorderedElementsAre("a", "c", "d"));
  EXPECT_THAT(EdgeTexts(*four), ::testing::IsSupersetOf({"c-b:r:80", "d-b:r:80"}));
  EXPECT_EQ(EdgeTexts(*four).size(), 5u);
  ExpectSound(*four);

  auto three = Build({{"a", "b", 70}, {"a", "c", 70}, {"b", "c", 70}});
  three->ForceCompress();
  // Taking one pair from a triangle leaves no clique of three, so the two other pairs become
  // explicit edges.
  EXPECT_EQ(three->RemoveEdges("a", "b"), 1);
  EXPECT_FALSE(three->HasCliques());
  EXPECT_THAT(EdgeTexts(*three), UnorderedElementsAre("a-c:r:70", "c-b:r:70"));
  ExpectSound(*three);
}

// --- merge, components, split ---

TEST(MergeTest, DisjointUnionWithOffset) {
  auto a = NewGraph();
  a->AddEdge("a0", "a1", "r", 90);
  auto b = Build({{"b0", "b1", 70}, {"b0", "b2", 70}, {"b1", "b2", 70}}, "q");
  b->ForceCompress();
  b->AddDuplicate("b0", "b2", "g");
  auto b_before = b->Edges().size();
  // The graphs share no node, so indexes from b are shifted by the 2 nodes of a: clique {0, 1, 2}
  // becomes {2, 3, 4}, and the duplicate 0 -> 2 becomes 2 -> 4.
  EXPECT_EQ(a->Merge(*b).get(), a.get());
  EXPECT_EQ(a->Nodes(), (std::vector<std::string>{"a0", "a1", "b0", "b1", "b2"}));
  EXPECT_EQ(GraphInspector::CliqueIndexes(*a, "q"),
            (std::vector<std::vector<uint32_t>>{{2, 3, 4}}));
  EXPECT_EQ(GraphInspector::DuplicateIndexes(*a)["g"],
            (std::map<uint32_t, std::vector<uint32_t>>{{2, {4}}}));
  EXPECT_THAT(EdgeTexts(*a), ElementsAre("a0-a1:r:90", "b0-b1:q:70", "b0-b2:q:70", "b1-b2:q:70"));
  // The merged graph is only read from; its nodes and edges must be as before.
  EXPECT_EQ(b->Nodes(), (std::vector<std::string>{"b0", "b1", "b2"}));
  EXPECT_EQ(b->Edges().size(), b_before);
  ExpectSound(*a);
  ExpectSound(*b);
}

TEST(MergeTest, WithItselfChangesNothing) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 90);
  EXPECT_EQ(g->Merge(*g).get(), g.get());
  EXPECT_EQ(g->NodeCount(), 2u);
}

TEST(MergeTest, OppositeMergesAtOnceFinish) {
  // Disjoint graphs take both locks directly, shared ones read the other graph first: neither
  // way may deadlock when two graphs merge into each other at the same time.
  for (bool shared_node : {false, true}) {
    // Whether the two merges overlap depends on thread timing, so the pair is repeated many times.
    // A deadlock would show as a join that does not return.
    for (int round = 0; round < 200; ++round) {
      auto a = NewGraph();
      a->AddEdge("a0", "a1", "r", 90);
      auto b = NewGraph();
      b->AddEdge(shared_node ? "a0" : "b0", "b1", "r", 90);
      std::thread t1([&] { a->Merge(*b); });
      std::thread t2([&] { b->Merge(*a); });
      t1.join();
      t2.join();
      // These hold whichever merge finishes first, since b1 starts out in b and a1 in a.
      EXPECT_TRUE(a->HasNode("b1"));
      EXPECT_TRUE(b->HasNode("a1"));
    }
  }
}

TEST(MergeTest, SharedNodesKeepOneIndex) {
  auto a = NewGraph();
  a->AddEdge("x", "y", "r", 90);
  auto b = NewGraph();
  b->AddEdge("y", "x", "r", 10);
  b->AddEdge("y", "z", "r", 20);
  // y-x repeats x-y in the other direction under the same rule, so the edge already in a wins and
  // the score 10 is dropped. Only z is new, and it gets index 2.
  a->Merge(*b);
  EXPECT_EQ(a->Nodes(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_THAT(EdgeTexts(*a), ElementsAre("x-y:r:90", "y-z:r:20"));
  ExpectSound(*a);
}

TEST(MergeTest, CountsTakenOverEdges) {
  auto a = NewGraph();
  a->AddEdge("a0", "a1", "r", 90);
  a->Compress();  // counts 1
  auto b = NewGraph();
  b->AddEdge("b0", "b1", "r", 90);
  b->AddEdge("b1", "b2", "r", 90);
  // The count cached in a is 1, while b was never counted and holds -1. The result must be 1 + 2
  // real edges, not a sum with the -1 marker.
  a->Merge(*b);
  EXPECT_EQ(GraphInspector::UncompressedEdges(*a), 3);
}

TEST(ComponentsTest, Cases) {
  auto g = NewGraph();
  g->AddNodes({"a", "b", "c", "d"});
  g->AddEdge("a", "b", "r", 50);
  // A duplicate link connects like an edge, so c joins a and b without having an edge of its own,
  // while d forms a component alone.
  g->AddDuplicate("a", "c", "g");
  EXPECT_THAT(g->ConnectedComponents(),
              UnorderedElementsAre(UnorderedElementsAre("a", "b", "c"), ElementsAre("d")));

  auto clique = Build({{"x", "y", 50}, {"x", "z", 50}, {"y", "z", 50}});
  // After folding there are no explicit edges left, so the component can only be found through
  // clique membership.
  clique->ForceCompress();
  EXPECT_THAT(clique->ConnectedComponents(), ElementsAre(UnorderedElementsAre("x", "y", "z")));
}

TEST(SplitTest, PartsFromLargestDown) {
  auto g = NewGraph({});
  g->AddNodes({"s1", "t1", "t2", "t3", "p1", "p2"});
  g->AddEdge("t1", "t2", "r", 50);
  g->AddEdge("t2", "t3", "r", 50);
  g->AddEdge("p1", "p2", "q", 60);
  g->AddDuplicate("p1", "p2", "g");
  auto parts = g->Split();
  ASSERT_EQ(parts.size(), 3u);
  // The largest component stays in the graph that was split, and the smaller ones move to new
  // graphs.
  EXPECT_EQ(parts[0].get(), g.get());
  EXPECT_THAT(parts[0]->Nodes(), UnorderedElementsAre("t1", "t2", "t3"));
  EXPECT_THAT(parts[1]->Nodes(), UnorderedElementsAre("p1", "p2"));
  EXPECT_THAT(parts[2]->Nodes(), ElementsAre("s1"));
  EXPECT_THAT(EdgeTexts(*parts[1]), ElementsAre("p1-p2:q:60"));
  EXPECT_EQ(parts[1]->Duplicates(), (DuplicateMap{{"g", {{"p1", {"p2"}}}}}));
  EXPECT_THAT(parts[0]->Duplicates(), IsEmpty());
  for (const auto& part : parts) {
    // The parts come back as the general graph type; the cast gives access to the threshold, which
    // new graphs must carry too, and to the soundness check.
    auto& c = static_cast<Graph&>(*part);
    EXPECT_EQ(c.CompressibleEdgeThreshold(), kDefaultCompressibleEdgeThreshold);
    ExpectSound(c);
  }
}

TEST(SplitTest, CliqueMovesWithItsComponent) {
  auto g = NewGraph();
  g->AddNodes({"a", "b", "c", "d", "x", "y", "z"});
  // a-b-c-d is a path without triangles and stays explicit; only x, y, z fold into a clique. With
  // four nodes the path is the larger component, so it remains in g and the clique is what moves.
  for (auto [x, y] : std::vector<std::pair<std::string, std::string>>{
           {"a", "b"}, {"b", "c"}, {"c", "d"}, {"x", "y"}, {"x", "z"}, {"y", "z"}}) {
    g->AddEdge(x, y, "r", 66);
  }
  g->ForceCompress();
  auto parts = g->Split();
  ASSERT_EQ(parts.size(), 2u);
  auto& part = static_cast<Graph&>(*parts[1]);
  EXPECT_THAT(part.Nodes(), UnorderedElementsAre("x", "y", "z"));
  auto cliques = part.Cliques()["r"];
  ASSERT_EQ(cliques.size(), 1u);
  EXPECT_THAT(cliques[0], UnorderedElementsAre("x", "y", "z"));
  // The moved clique must not linger in g, where its member indexes would now name other nodes or
  // none.
  EXPECT_FALSE(g->HasCliques());
  EXPECT_EQ(part.Edges().front()->Score(), 66);
  ExpectSound(*g);
  ExpectSound(part);
}

TEST(SplitTest, PartCliquesKeepTheOrderOfACompactedList) {
  // Triangles of r at clique positions 0, 1 and 2; the last two form one part joined by q.
  auto g = NewGraph();
  const std::vector<std::vector<std::string>> triangles = {
      {"a", "b", "c"}, {"d", "e", "f"}, {"g", "h", "i"}};
  for (const auto& t : triangles) {
    g->AddEdge(t[0], t[1], "r", 50);
    g->AddEdge(t[0], t[2], "r", 50);
    g->AddEdge(t[1], t[2], "r", 50);
  }
  g->ForceCompress();
  ASSERT_EQ(g->Cliques()["r"], triangles);
  g->AddEdge("e", "h", "q", 50);
  // The four extra nodes bring the component of a to 7 nodes against 6 for the two joined
  // triangles, so it is the joined pair that moves out.
  for (const char* extra : {"x1", "x2", "x3", "x4"}) g->AddEdge("a", extra, "q", 50);
  auto parts = g->Split();
  ASSERT_EQ(parts.size(), 2u);
  // A list [empty, T1, T2] loses its empty position by taking its last clique there. The part's
  // nodes g, h, i move to indexes 2, 1, 0 (highest first), each appended to its clique in turn.
  EXPECT_EQ(static_cast<Graph&>(*parts[1]).Cliques()["r"],
            (std::vector<std::vector<std::string>>{{"i", "h", "g"}, {"d", "e", "f"}}));
  EXPECT_EQ(parts[1]->Nodes(), (std::vector<std::string>{"i", "h", "g", "d", "e", "f"}));
  // The clique at position 0 belongs to the component that stays, and it keeps its members in
  // order.
  EXPECT_EQ(g->Cliques()["r"], (std::vector<std::vector<std::string>>{{"a", "b", "c"}}));
}

TEST(SplitTest, ConnectedOrEmptyGraphStaysWhole) {
  auto empty = NewGraph();
  // An empty graph has no components, yet the caller still gets one part, the graph itself.
  auto parts = empty->Split();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].get(), empty.get());
  auto g = Build({{"a", "b", 10}, {"b", "c", 10}});
  parts = g->Split();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].get(), g.get());
}

}  // namespace
}  // namespace graph::cbgc

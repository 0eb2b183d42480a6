/*
 * Checks a graph's JSON form in both directions. One helper marshals a graph to text, one decodes
 * text into a new graph with optional hooks, and one turns a thrown decoding error into its
 * message. Output is compared as exact strings, so member order, index order and the absence of
 * spaces count. Several tests read a text and write it again, and some also ask GraphInspector for
 * broken invariants in the graph that was read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/cbgc/graph.h"
#include "graph/cbgc/testing.h"
#include "platform/errors/errors.h"

namespace graph::cbgc {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string Write(const Graph& g) {
  platform::json::Writer w;
  g.MarshalJSONTo(w);
  return w.Take();
}

// The hooks are moved into the decoder, which uses them while the graph is read. A decoding error
// leaves this function as an exception.
std::shared_ptr<Graph> Read(std::string_view text, DecodeHooks hooks = {}) {
  auto g = NewGraph();
  Decoder in(text, std::move(hooks));
  g->UnmarshalJSONFrom(in);
  return g;
}

// Only platform errors become text; an exception of another type escapes and fails the test. A
// text that reads without complaint gives "no error", which matches none of the expected messages,
// so the failure output shows that nothing was thrown.
std::string ReadError(std::string_view text) {
  try {
    Read(text);
  } catch (const platform::errors::Error& e) {
    return e.Text();
  }
  return "no error";
}

TEST(JsonTest, WritesMembers) {
  auto g = NewGraph();
  g->AddNodes({"x", "y"});
  // Members with nothing to hold are left out: there is no "edges", "cliques" or "duplicates"
  // here.
  EXPECT_EQ(Write(*g), R"({"nodes":["x","y"]})");

  auto e = NewGraph();
  e->AddNodes({"x", "y", "z"});
  e->AddEdge("x", "z", "R", 80);
  // An edge is written as [first index, second index, score]; x and z stand at 0 and 2 of the node
  // list.
  EXPECT_EQ(Write(*e), R"({"nodes":["x","y","z"],"edges":{"R":[[0,2,80]]}})");

  // Several edges and rules, indexes of more than one digit, the highest score.
  auto many = NewGraph();
  for (int i = 0; i < 12; ++i) many->AddNodes({"n" + std::to_string(i)});
  many->AddEdge("n0", "n11", "R", 100);
  many->AddEdge("n0", "n1", "R", 9);
  many->AddEdge("n10", "n11", "S", 50);
  // Edges of one node keep the order they were added in, so [0,11,100] comes before [0,1,9].
  EXPECT_EQ(Write(*many), R"({"nodes":["n0","n1","n2","n3","n4","n5","n6","n7","n8","n9","n10",)"
                          R"("n11"],"edges":{"R":[[0,11,100],[0,1,9]],"S":[[10,11,50]]}})");

  auto full = NewGraph();
  full->AddEdge("a", "b", "r", 70);
  full->AddEdge("a", "c", "r", 70);
  full->AddEdge("b", "c", "r", 70);
  // The triangle a, b, c becomes one clique of score 70, so rule r leaves "edges". The edge added
  // afterwards stays a plain one.
  full->ForceCompress();
  full->AddEdge("c", "d", "q", 5);
  // The original is the key and its duplicates are the list: d is node 3 and a is node 0, which
  // gives {"3":[0]}.
  full->AddDuplicate("d", "a", "");
  EXPECT_EQ(Write(*full), R"({"nodes":["a","b","c","d"],"edges":{"q":[[2,3,5]]},)"
                          R"("cliques":{"r":[{"n":[0,1,2],"p":70}]},"duplicates":{"":{"3":[0]}}})");
}

TEST(JsonTest, RoundTrip) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 70);
  g->AddEdge("a", "c", "r", 70);
  // The scores 70, 70 and 71 collapse into one clique score before anything is written, so the
  // text loses nothing more on its way back.
  g->AddEdge("b", "c", "r", 71);
  g->ForceCompress();
  g->AddEdge("c", "d", "q", 5);
  // Here the first end has the higher index (e is 4, d is 3), so the round trip must also keep an
  // edge's direction.
  g->AddEdge("e", "d", "q", 6);
  g->AddDuplicate("d", "a", "g");
  g->AddDuplicate("d", "e", "g");
  std::string text = Write(*g);
  auto back = Read(text);
  EXPECT_EQ(Write(*back), text);
  EXPECT_EQ(back->Cliques(), g->Cliques());
  EXPECT_THAT(GraphInspector::Violations(*back), IsEmpty());
}

TEST(JsonTest, ReadsInAnyMemberOrder) {
  const std::string nodes_first =
      R"({"nodes":["x","y","z"],"edges":{"R":[[0,2,80]]},"duplicates":{"g":{"0":[1]}}})";
  // The unknown member "type" must be passed over, and the edges and duplicates name indexes
  // before any node is known.
  const std::string nodes_last =
      R"({"duplicates":{"g":{"0":[1]}},"edges":{"R":[[0,2,80]]},"type":"cbgc","nodes":["x","y","z"]})";
  EXPECT_EQ(Write(*Read(nodes_last)), Write(*Read(nodes_first)));
  // Extra members of a clique object are passed over wherever they stand.
  EXPECT_EQ(Write(*Read(
                R"({"nodes":["a","b","c"],"cliques":{"r":[{"x":{"y":[1]},"n":[0,1,2],"p":9}]}})")),
            R"({"nodes":["a","b","c"],"cliques":{"r":[{"n":[0,1,2],"p":9}]}})");
}

TEST(JsonTest, Errors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each expected error is a fragment of the message. 4000000000 still fits 32 bits, so it is read
  // and then refused as an index, while 5000000000 cannot be read at all. In the case with rules R
  // and Q, the error names Q's index although R comes first in the text.
  const std::vector<Case> cases = {
      {R"([])", "expected object start, but encountered ["},
      {R"({"edges":[]})", "expected object start, but encountered ["},
      {R"({"edges":{"R":{}}})", "expected array start, but encountered {"},
      {R"({"cliques":{"R":[[0,1,2]]}})", "expected object start, but encountered ["},
      // Unreadable input where an object or array must start counts as a token kind of its own.
      {R"(nul)", "expected object start, but encountered invalid"},
      {R"({"edges":})", "expected object start, but encountered invalid"},
      {R"({"edges":{"R":tru}})", "expected array start, but encountered invalid"},
      {R"({"nodes":["a","b"],"edges":{"R":[[0,2,5]]}})", "node index 2 is beyond the 2 nodes"},
      {R"({"edges":{"R":[[0,2,5]]},"nodes":["a","b"]})", "node index 2 is beyond the 2 nodes"},
      {R"({"edges":{"R":[[0,1,5]]}})", "node index 0 is beyond the 0 nodes"},
      {R"({"edges":{"R":[[4000000000,1,5]]}})", "node index 4000000000 is beyond"},
      {R"({"edges":{"R":[[16777215,0,5]],"Q":[[1,16777214,5]]},"nodes":["a","b"]})",
       "node index 16777214 is beyond the 2 nodes"},
      {R"({"edges":{"R":[[0,5000000000,5]]}})", "cannot read number 5000000000"},
      {R"({"nodes":["a","b"],"edges":{"R":[[1,1,5]]}})", "links node 1 to itself"},
      {R"({"nodes":["a","b"],"edges":{"R":[[0,1]]}})", "has 2 numbers, not 3"},
      {R"({"nodes":["a","b"],"edges":{"R":[[0,-1,5]]}})", "cannot read number -1"},
      {R"({"nodes":["a","b"],"edges":{"R":[["0",1,5]]}})", "cannot read string"},
      {R"({"nodes":["a","b","c"],"cliques":{"R":[{"n":[0,1,1],"p":5}]}})", "lists node 1 twice"},
      {R"({"nodes":["a","b","c"],"cliques":{"R":[{"n":[0,1,3],"p":5}]}})",
       "node index 3 is beyond"},
      {R"({"nodes":["a","b"],"duplicates":{"g":{"x":[1]}}})", "invalid original node index \"x\""},
      {R"({"nodes":["a","b"],"duplicates":{"g":{"0":[0]}}})", "duplicate of itself"},
      {R"({"nodes":["a","b"],"duplicates":{"g":{"0":[7]}}})", "node index 7 is beyond"},
      {R"({"nodes":["a",)", "invalid JSON at line 1, column 15: unexpected end of input"},
      {R"({"nodes":[1]})", "cannot read number as a string"},
      // Index 1 would stay in the graph with no ID that reaches it.
      {R"({"nodes":["x","z","z"],"edges":{"R":[[1,2,80]]}})", "node list holds \"z\" twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_THAT(ReadError(c.text), HasSubstr(c.error));
  }
}

// Edges read before the node list wait unplaced: an index near the limit must not size the
// adjacency lists before the node list can refuse it.
TEST(JsonTest, EdgesBeforeNodesCostMemoryByTheirNumber) {
  auto g = NewGraph();
  Decoder in(R"({"R":[[16777215,0,5],[3,16777214,9]]})");
  g->UnmarshalInlineJSONFrom(in, "edges");
  ASSERT_NE(GraphInspector::Slots(*g, "R"), nullptr);
  // Placing index 16777215 would take 16777216 slots, so the bound of 4 shows that neither edge
  // was placed by its large index.
  EXPECT_LE(GraphInspector::Slots(*g, "R")->size(), 4u);
  // The decoder hands over the postponed check instead of running it, so the test can call it
  // while the graph still has no nodes.
  auto checks = in.TakeUnplacedChecks();
  ASSERT_EQ(checks.size(), 1u);
  try {
    checks[0]();
    ADD_FAILURE() << "index beyond an empty node list accepted";
  } catch (const platform::errors::Error& e) {
    EXPECT_THAT(e.Text(), HasSubstr("node index 16777215 is beyond the 0 nodes"));
  }

  // Once the nodes arrive, edges that fit them are placed as if read after the nodes.
  auto placed = NewGraph();
  Decoder edges(R"({"R":[[2,0,5]],"Q":[]})");
  // The waiting edges must outlast this decoder: the node list comes through a second one, and
  // only then can they be placed.
  placed->UnmarshalInlineJSONFrom(edges, "edges");
  Decoder nodes(R"(["a","b","c"])");
  placed->UnmarshalInlineJSONFrom(nodes, "nodes");
  // A rule with an empty edge list is kept, and Q is written before R although it was read after
  // it.
  EXPECT_EQ(Write(*placed), R"({"nodes":["a","b","c"],"edges":{"Q":[],"R":[[2,0,5]]}})");
  EXPECT_THAT(GraphInspector::Violations(*placed), IsEmpty());
}

TEST(JsonTest, ClampsScoresAndKeepsFlag) {
  // 300 does not fit a byte and would become 44 if cut to eight bits, so the 100 expected below
  // shows that the score is limited before it is narrowed.
  auto g = Read(R"({"nodes":["a","b","c"],"edges":{"R":[[0,1,127],[1,2,300]]},)"
                R"("cliques":{"Q":[{"n":[0,1,2],"p":200}]}})");
  EXPECT_EQ(Write(*g), R"({"nodes":["a","b","c"],"edges":{"R":[[0,1,100],[1,2,100]]},)"
                       R"("cliques":{"Q":[{"n":[0,1,2],"p":100}]}})");
  EXPECT_THAT(GraphInspector::Violations(*g), IsEmpty());
}

TEST(JsonTest, NullNodesAndSkippedMembers) {
  EXPECT_EQ(Write(*Read(R"({"nodes":null})")), R"({"nodes":[]})");
  const std::string text =
      R"({"nodes":["a","b","c"],"edges":{"R":[[0,1,5]]},"cliques":{"Q":[{"n":[0,1,2],"p":9}]},)"
      R"("duplicates":{"g":{"0":[1]}}})";
  EXPECT_EQ(Write(*Read(text, {SkipEdges, SkipCliques, SkipDuplicates})),
            R"({"nodes":["a","b","c"]})");
  int asked = 0;
  // The predicate sees the graph as read so far. Its three nodes are there already because "nodes"
  // comes first in the text.
  auto decline = [&asked](const graph::Graph& g) {
    ++asked;
    EXPECT_EQ(g.NodeCount(), 3u);
    return false;
  };
  EXPECT_EQ(Write(*Read(text, {ConditionalSkipEdges(decline), ConditionalSkipCliques(decline),
                               ConditionalSkipDuplicates(decline)})),
            text);
  // One question for each of the three conditional hooks; an answer of false lets the member be
  // read as usual.
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace graph::cbgc

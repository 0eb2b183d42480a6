/*
 * Pins down how the edge-list graph behaves around the compressed graph it wraps, first through
 * graph operations and then through its JSON form. The operation tests compare object addresses as
 * well as content, because Merge, Compress and Split may return either the wrapper or the graph
 * inside it. Triangle supplies a graph that already holds a clique, and EdgeTexts turns edges into
 * comparable strings. The JSON tests go through Write and Read, so they cover the member loop and
 * the parsing of single strings together.
 */
#include "graph/elist/graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/errors/errors.h"

namespace graph::elist {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Keeps the order of Edges, so a test can check order with ElementsAre as well as content. A score
// prints as a number because fmt formats uint8_t as an integer.
std::vector<std::string> EdgeTexts(const graph::Graph& g) {
  std::vector<std::string> out;
  for (const auto& e : g.Edges()) {
    auto [a, b, rule] = e->ABR();
    out.push_back(fmt::format("{}-{}:{}:{}", a, b, rule, e->Score()));
  }
  return out;
}

// Links three nodes pairwise under one rule with equal scores, then forces compression. Plain
// Compress would not do here: as CompressBelowThresholdKeepsForm shows, three edges are too few to
// trigger it.
std::shared_ptr<cbgc::Graph> Triangle(const std::string& x, const std::string& y,
                                      const std::string& z) {
  auto g = cbgc::NewGraph();
  g->AddEdge(x, y, "r", 60);
  g->AddEdge(x, z, "r", 60);
  g->AddEdge(y, z, "r", 60);
  g->ForceCompress();
  return g;
}

TEST(ElistTest, NewGraphIsEmpty) {
  auto g = NewGraph();
  EXPECT_EQ(g->NodeCount(), 0u);
  EXPECT_THAT(g->Edges(), IsEmpty());
  // Self returns the general interface, so the cast is what proves that a compressed graph is
  // behind it.
  const auto* self = dynamic_cast<const cbgc::Graph*>(g->Self());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->NodeCount(), 0u);
}

TEST(ElistTest, MergeKeepsFormWithoutCliques) {
  auto a = NewGraph();
  a->AddEdge("a0", "a1", "r", 90);
  auto b = NewGraph();
  b->AddEdge("b0", "b1", "q", 80);
  b->AddDuplicate("b0", "b1", "g");
  // Compares addresses: without cliques the caller must get the same wrapper back, not the
  // compressed graph inside it.
  EXPECT_EQ(a->Merge(*b).get(), a.get());
  EXPECT_EQ(a->Nodes(), (std::vector<std::string>{"a0", "a1", "b0", "b1"}));
  // The merged-in edge under "q" comes before the older one under "r", while the node list above
  // keeps the nodes of a first.
  EXPECT_THAT(EdgeTexts(*a), ElementsAre("b0-b1:q:80", "a0-a1:r:90"));
  EXPECT_EQ(a->Duplicates(), (DuplicateMap{{"g", {{"b0", {"b1"}}}}}));
  // Merging with itself, or with the compressed graph it wraps, changes nothing either way.
  EXPECT_EQ(a->Merge(*a).get(), a.get());
  // Passing the inner graph itself checks that a self-merge is recognised even when the argument
  // is not the wrapper.
  const auto* inner = dynamic_cast<const cbgc::Graph*>(a->Self());
  EXPECT_EQ(a->Merge(*inner).get(), a.get());
  // Self hands out a const raw pointer, but Merge is a non-const call on a shared graph, so
  // ownership is recovered through shared_from_this and constness is cast away.
  auto inner_shared = std::const_pointer_cast<cbgc::Graph>(
      std::static_pointer_cast<const cbgc::Graph>(inner->shared_from_this()));
  // In the opposite direction the compressed graph is the one called, so it returns itself and not
  // the wrapper.
  EXPECT_EQ(inner_shared->Merge(*a).get(), inner);
  EXPECT_EQ(a->NodeCount(), 4u);
}

TEST(ElistTest, CliquesHandBackTheCompressedGraph) {
  auto a = NewGraph();
  a->AddEdge("a0", "a1", "r", 90);
  const graph::Graph* wrapped = a->Self();
  // The clique comes in with the argument; the single edge already in a could not form one.
  auto result = a->Merge(*Triangle("x", "y", "z"));
  // The returned graph is the one a wrapped before the merge, now holding 2 + 3 = 5 nodes, and not
  // the triangle passed in.
  EXPECT_EQ(result.get(), wrapped);
  EXPECT_EQ(result->NodeCount(), 5u);
  EXPECT_TRUE(static_cast<cbgc::Graph&>(*result).HasCliques());
}

// The same shape as Triangle, but built edge by edge and compressed only on the normal terms, so
// no clique forms and the wrapper is returned.
TEST(ElistTest, CompressBelowThresholdKeepsForm) {
  auto g = NewGraph();
  g->AddEdge("a", "b", "r", 60);
  g->AddEdge("a", "c", "r", 60);
  g->AddEdge("b", "c", "r", 60);
  EXPECT_EQ(g->Compress().get(), g.get());
  EXPECT_EQ(g->Edges().size(), g->EdgesN(-1).size());
}

TEST(ElistTest, Split) {
  auto g = NewGraph();
  g->AddNodes({"a", "b", "c", "d", "e", "f"});
  g->AddEdge("a", "b", "r", 60);
  g->AddEdge("b", "c", "r", 60);
  g->AddEdge("d", "e", "r", 60);
  // The edges give components of 3, 2 and 1 nodes: a-b-c, d-e and the lone f. The distinct sizes
  // make the order of the parts predictable.
  auto parts = g->Split();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].get(), g.get());
  // The split-off parts must be edge-list graphs too, not bare compressed graphs.
  for (const auto& part : parts) EXPECT_NE(dynamic_cast<Graph*>(part.get()), nullptr);
  EXPECT_THAT(parts[0]->Nodes(), UnorderedElementsAre("a", "b", "c"));
  EXPECT_THAT(parts[1]->Nodes(), UnorderedElementsAre("d", "e"));
  EXPECT_THAT(parts[2]->Nodes(), ElementsAre("f"));

  // An empty graph has no component to keep, yet the result still holds the graph itself, so
  // callers can rely on a first part.
  auto empty = NewGraph();
  auto alone = empty->Split();
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].get(), empty.get());
}

// Mixes writers, readers and Compress on one graph from four threads. Each thread prefixes its
// node IDs with its own number, so no two threads add the same edge and the final counts are
// exact.
TEST(ElistTest, ConcurrentCallsKeepTheGraphSound) {
  auto g = NewGraph();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([g, t] {
      for (int i = 0; i < 200; ++i) {
        std::string a = "t" + std::to_string(t) + "-" + std::to_string(i);
        g->AddEdge(a, "hub", "r", 50);
        g->AddDuplicate("hub", a, "g");
        g->Edges();
        g->Duplicates();
        g->Compress();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 4 threads with 200 nodes each, plus the shared "hub", make 801 nodes; each of the 800 others
  // has one edge to the hub.
  EXPECT_EQ(g->NodeCount(), 801u);
  EXPECT_EQ(g->Edges().size(), 800u);
  EXPECT_EQ(g->Duplicates()["g"]["hub"].size(), 800u);
}

std::string Write(const Graph& g) {
  platform::json::Writer w;
  g.MarshalJSONTo(w);
  return w.Take();
}

// Fills a new graph on each call, so when decoding throws, the partly filled graph is dropped with
// the exception.
std::shared_ptr<Graph> Read(std::string_view text, DecodeHooks hooks = {}) {
  auto g = NewGraph();
  Decoder in(text, std::move(hooks));
  g->UnmarshalJSONFrom(in);
  return g;
}

// Version 0 is written out only inside edge strings and duplicate keys: "a" becomes "a:0" there
// but stays "a" in recordIDs, while "b:2" is the same everywhere.
TEST(ElistJsonTest, WritesAndReadsRecordReferences) {
  auto g = NewGraph();
  g->AddNodes({"a", "b:2"});
  g->AddEdge("a", "b:2", "R", 90);
  g->AddDuplicate("a", "b:2", "G");
  const std::string text =
      R"({"recordIDs":["a","b:2"],"edges":["a:0:b:2:R:90"],"duplicates":{"G:a:0":["b:2"]}})";
  EXPECT_EQ(Write(*g), text);
  auto back = Read(text);
  EXPECT_EQ(back->Nodes(), g->Nodes());
  EXPECT_EQ(EdgeTexts(*back), EdgeTexts(*g));
  EXPECT_EQ(back->Duplicates(), g->Duplicates());
  EXPECT_EQ(Write(*NewGraph()), R"({"recordIDs":[],"edges":[],"duplicates":{}})");
}

TEST(ElistJsonTest, EdgeStrings) {
  struct Case {
    const char* text;
    const char* edge;  // a-b:rule:score, or the error
  };
  const std::vector<Case> cases = {
      {"a:b:R", "a-b:R:0"},
      {"a:0:b:0:R", "a-b:R:0"},
      {"a:1:b:0:R:70", "a:1-b:R:70"},
      {"a:0:b:0:R:150", "a-b:R:100"},
      {"a:0:b:0:R:-5", "a-b:R:0"},
      {"a:b", "invalid edge \"a:b\": expected 3, 5 or 6 fields separated by colons"},
      {"a:0:b:R", "invalid edge"},
      {"a", "invalid edge"},
      {"a:0:b:0:R:x", "invalid score \"x\" of edge \"a:0:b:0:R:x\": invalid syntax"},
      {"a:0:b:0:R:7:8", "invalid score \"7:8\""},
      {"a:0:b:0:R:99999999999999999999", "value out of range"},
  };
  // Successful parses and error texts end up in the same string, so one table can hold both kinds
  // of case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    try {
      ParsedEdge e = UnmarshalEdge(c.text);
      got = fmt::format("{}-{}:{}:{}", e.a, e.b, e.rule_id, e.score);
    } catch (const platform::errors::Error& err) {
      got = err.Text();
    }
    // Matching a substring lets the error rows name only the part that matters.
    EXPECT_THAT(got, HasSubstr(c.edge));
  }
}

// The last case has an empty group before the first colon, which must give the same result as the
// lone name "o".
TEST(ElistJsonTest, DuplicateKeys) {
  using Key = std::pair<std::string, std::string>;
  EXPECT_EQ(UnmarshalDuplicateKey("G:o"), Key("G", "o"));
  EXPECT_EQ(UnmarshalDuplicateKey("o"), Key("", "o"));
  EXPECT_EQ(UnmarshalDuplicateKey("G:o:3"), Key("G", "o:3"));
  EXPECT_EQ(UnmarshalDuplicateKey(":o:0"), Key("", "o"));
}

// Reading follows the rules of AddEdge and AddDuplicate. The edge b-a under R repeats a-b in the
// other direction, so its score 9 is ignored and 0 stays. The edge from c to itself is not stored
// but still makes c a node, and a is not kept as its own duplicate.
TEST(ElistJsonTest, ReadingGoesThroughGraphOperations) {
  auto g =
      Read(R"({"type":"elist","recordIDs":["a","b"],"edges":["a:b:R","b:0:a:0:R:9","c:0:c:0:R:5"],)"
           R"("duplicates":{"a":["b","a"]},"other":[1,{"x":2}]})");
  EXPECT_EQ(g->Nodes(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_THAT(EdgeTexts(*g), ElementsAre("a-b:R:0"));
  EXPECT_EQ(g->Duplicates(), (DuplicateMap{{"", {{"a", {"b"}}}}}));

  // Skipping leaves out the edges and duplicates but still reads recordIDs, so both nodes remain.
  auto skipped = Read(R"({"recordIDs":["a","b"],"edges":["a:b:R"],"duplicates":{"a":["b"]}})",
                      {SkipEdges, SkipDuplicates});
  EXPECT_EQ(skipped->NodeCount(), 2u);
  EXPECT_THAT(skipped->Edges(), IsEmpty());
  EXPECT_THAT(skipped->Duplicates(), IsEmpty());

  auto error = [](std::string_view text) {
    try {
      Read(text);
    } catch (const platform::errors::Error& e) {
      return e.Text();
    }
    return std::string("no error");
  };
  EXPECT_EQ(error(R"({"edges":{}})"), "expected array start, but encountered {");
  EXPECT_EQ(error(R"({"duplicates":[]})"), "expected object start, but encountered [");
  EXPECT_EQ(error(R"("x")"), "expected object start, but encountered string");
  EXPECT_EQ(error(R"(x)"), "expected object start, but encountered invalid");
  EXPECT_EQ(error(R"({"edges":x})"), "expected array start, but encountered invalid");
}

}  // namespace
}  // namespace graph::elist

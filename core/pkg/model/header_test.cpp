/*
 * Checks the JSON form of headers and entities, and the operations on entity lists, by writing
 * values, reading them back and comparing text or fields. Small helpers wrap one write and one
 * read, so a case can be a line of JSON and an expectation. Much of the weight lies on member
 * order: a header must come out right when graph members precede the type, and the skipping hooks
 * must take one decision per graph in whatever order its members arrive.
 */
#include "core/pkg/model/header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/pkg/model/entity.h"
#include "graph/cbgc/graph.h"
#include "graph/elist/graph.h"

namespace core::model {
namespace {

using platform::json::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string Write(const EntityHeader& h) {
  platform::json::Writer w;
  h.MarshalJSONTo(w);
  return w.Take();
}

// The header starts with an empty edge-list graph and the current time. Reading replaces the
// graph, but a text without timestamps leaves the times of creation in place, so such cases must
// not compare them.
std::shared_ptr<EntityHeader> Read(std::string_view text, graph::DecodeHooks hooks = {}) {
  auto h = NewEntityHeader();
  graph::Decoder in(text, std::move(hooks));
  h->UnmarshalJSONFrom(in);
  return h;
}

bool IsCompressed(const EntityHeader& h) {
  return dynamic_cast<const graph::cbgc::Graph*>(h.Graph.get()) != nullptr;
}

// Pins the full text: an edge-list header has no "type", an empty ban list is still written, and
// empty pending updates are left out.
TEST(EntityHeaderTest, EmptyEdgeListHeaderWritesEveryMember) {
  auto h = NewEntityHeader();
  // Fixed times replace those taken from the clock, which would make the expected text differ from
  // run to run.
  h->Created = "2025-03-02T14:07:41Z";
  h->Updated = "2025-03-02T14:07:42Z";
  std::string text = Write(*h);
  EXPECT_EQ(
      text,
      R"({"recordIDs":[],"edges":[],"duplicates":{},"connectionBans":[],)"
      R"("createTimestamp":"2025-03-02T14:07:41Z","updateTimestamp":"2025-03-02T14:07:42Z"})");
  auto back = Read(text);
  EXPECT_FALSE(IsCompressed(*back));
  EXPECT_EQ(back->NodeCount(), 0u);
  EXPECT_EQ(back->Created, h->Created);
  EXPECT_EQ(back->Updated, h->Updated);
}

TEST(EntityHeaderTest, RoundTripKeepsGraphBansAndPendingUpdates) {
  auto h = NewEntityHeaderWithGraph(graph::cbgc::NewGraph());
  h->AddEdge("a", "b:2", "R", 90);
  h->ConnectionBans.push_back({.Other = "e2",
                               .User = "u",
                               .Reason = "why",
                               .Time = platform::timefmt::Parse("2025-01-01T00:00:00Z")});
  h->PendingUpdates = {"b:2"};
  std::string text = Write(*h);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // pins "type" as the first member, followed by the nodes.
  EXPECT_EQ(text.rfind(R"({"type":"cbgc","nodes":["a","b:2"])", 0), 0u) << text;

  auto back = Read(text);
  ASSERT_TRUE(IsCompressed(*back));
  EXPECT_THAT(back->Nodes(), ElementsAre("a", "b:2"));
  ASSERT_EQ(back->Edges().size(), 1u);
  EXPECT_EQ(back->Edges()[0]->Score(), 90);
  EXPECT_EQ(back->ConnectionBans, h->ConnectionBans);
  EXPECT_THAT(back->ConnectionBans.IDs(), ElementsAre("e2"));
  EXPECT_THAT(back->PendingUpdates, ElementsAre("b:2"));
  EXPECT_EQ(back->Created, h->Created);
}

TEST(EntityHeaderTest, MembersBeforeTheTypeAreReplayed) {
  // The edge refers to nodes by position: 0 and 2 pick x and z out of the list, hence "xzR" below.
  // Both the nodes and the edge are held until "type" arrives.
  auto h = Read(R"({"nodes":["x","y","z"],"edges":{"R":[[0,2,80]]},"type":"cbgc",)"
                R"("connectionBans":[],"createTimestamp":"c","updateTimestamp":"u"})");
  ASSERT_TRUE(IsCompressed(*h));
  EXPECT_THAT(h->Nodes(), ElementsAre("x", "y", "z"));
  ASSERT_EQ(h->Edges().size(), 1u);
  auto [a, b, rule] = h->Edges()[0]->ABR();
  EXPECT_EQ(a + b + rule, "xzR");

  // Here the edge is replayed while the graph has no nodes yet. It is accepted because the index
  // check waits for the end of the header, when three nodes are present.
  auto late_nodes = Read(R"({"edges":{"R":[[0,2,80]]},"type":"cbgc","nodes":["x","y","z"]})");
  EXPECT_EQ(late_nodes->Edges().size(), 1u);

  auto elist = Read(R"({"edges":["a:0:b:0:R:70"],"type":"elist"})");
  EXPECT_FALSE(IsCompressed(*elist));
  EXPECT_EQ(elist->Edges().size(), 1u);
}

TEST(EntityHeaderTest, ReaderFaults) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each text must fail with exactly this message. In the last case index 0 fits the two nodes,
  // but 2 is past the highest valid index, 1.
  const Case cases[] = {
      {R"({"connectionBans":[],"createTimestamp":"c","updateTimestamp":"u"})",
       "unable to determine graph type: no relevant properties were found"},
      {R"({"type":"cbgc","recordIDs":[]})",
       "unexpected property, type was already assumed to be *cbgc.Graph"},
      {R"({"recordIDs":[],"type":"elist"})",
       "unexpected property, type was already assumed to be *elist.Graph"},
      {R"({"type":"matrix"})", "unexpected value matrix"},
      {R"([])", "expected object start, but encountered ["},
      {R"(null)", "expected object start, but encountered null"},
      // Graph members held back until the type is known get the node-index checks of members
      // read in place: without a node list no index is valid.
      {R"({"edges":{"R":[[0,2,80]]},"type":"cbgc"})",
       "node index 0 is beyond the 0 nodes of the graph"},
      {R"({"cliques":{"R":[{"n":[1,0],"p":9}]},"type":"cbgc"})",
       "node index 1 is beyond the 0 nodes of the graph"},
      {R"({"duplicates":{"g":{"1":[0]}},"type":"cbgc"})",
       "node index 1 is beyond the 0 nodes of the graph"},
      {R"({"edges":{"R":[[0,2,80]]},"type":"cbgc","nodes":["x","y"]})",
       "node index 2 is beyond the 2 nodes of the graph"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.text);
      // Reached only when Read did not throw. The failure is recorded without ending the test, so
      // the remaining cases still run.
      ADD_FAILURE() << c.text;
    } catch (const platform::errors::Error& err) {
      EXPECT_EQ(err.Text(), c.message) << c.text;
    }
  }
  // Kept out of the table because only the kind of error is pinned here, not its text.
  EXPECT_THROW(Read(R"({"type":5})"), platform::errors::Error);
}

TEST(EntityHeaderTest, SkipEdgesKeepsEdgesOnlyWhenARecordHasTwoVersions) {
  auto with_versions = NewEntityHeader();
  with_versions->AddEdge("r1", "r2", "R", 90);
  // "r1:2" shares the record ID "r1" with the first node, which is what makes the hooks keep the
  // large members of this graph.
  with_versions->AddEdge("r2", "r1:2", "R", 90);
  with_versions->AddDuplicate("r1", "r2", "G");
  auto plain = NewEntityHeader();
  plain->AddEdge("r1", "r2", "R", 90);
  plain->AddDuplicate("r1", "r2", "G");
  auto compressed = NewEntityHeaderWithGraph(graph::cbgc::NewGraph());
  compressed->AddEdge("r1", "r2", "R", 90);

  graph::DecodeHooks hooks = SkipEdges();  // one value serves every header, in any order
  auto p = Read(Write(*plain), hooks);
  auto v = Read(Write(*with_versions), hooks);
  auto c = Read(Write(*compressed), hooks);
  // Reads the plain header again after one whose edges were kept: the decision made for that graph
  // must not carry over to the next.
  auto p2 = Read(Write(*plain), hooks);
  EXPECT_EQ(p->NodeCount(), 2u);
  EXPECT_TRUE(p->Edges().empty());
  EXPECT_TRUE(p->Duplicates().empty());
  EXPECT_TRUE(p2->Edges().empty());
  EXPECT_EQ(c->NodeCount(), 2u);
  EXPECT_TRUE(c->Edges().empty());
  EXPECT_EQ(v->Edges().size(), 2u);
  EXPECT_FALSE(v->Duplicates().empty());
}

// Re-emits a written header with its members in the given order (the rest after them), as a
// foreign or older writer may order them.
std::string Reorder(const std::string& text, const std::vector<std::string>& first) {
  // The ordered variant keeps members in insertion order. The default JSON object of this library
  // sorts them by name, which would undo the order under test.
  auto in = nlohmann::ordered_json::parse(text);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const std::string& name : first) {
    // Names the text lacks are passed over, since indexing would otherwise add them to the output
    // as null.
    if (in.contains(name)) out[name] = in[name];
  }
  for (const auto& [name, value] : in.items()) {
    if (!out.contains(name)) out[name] = value;
  }
  return out.dump();
}

TEST(EntityHeaderTest, SkipEdgesDecidesOncePerGraphWhateverTheMemberOrder) {
  auto elist_plain = NewEntityHeader();
  elist_plain->AddEdge("r1", "r2", "R", 90);
  elist_plain->AddDuplicate("r1", "r2", "g");
  auto elist_versions = NewEntityHeader();
  elist_versions->AddEdge("r1", "r2", "R", 90);
  elist_versions->AddEdge("r2", "r1:2", "R", 80);
  elist_versions->AddDuplicate("r1", "r2", "g");
  auto cbgc_plain = NewEntityHeaderWithGraph(graph::cbgc::NewGraph());
  cbgc_plain->AddEdge("r1", "r2", "R", 90);
  cbgc_plain->AddDuplicate("r1", "r2", "g");
  auto cbgc_versions = NewEntityHeaderWithGraph(graph::cbgc::NewGraph());
  cbgc_versions->AddEdge("r1", "r2", "R", 90);
  cbgc_versions->AddEdge("r2", "r1:2", "R", 80);
  cbgc_versions->AddDuplicate("r1", "r2", "g");
  // The versions arrive only after the first large member: the decision taken there holds.
  std::string cbgc_late_nodes = Reorder(Write(*cbgc_versions), {"type", "edges", "nodes"});

  struct Case {
    std::string name;
    std::string text;
    size_t nodes;
    bool edges_read;
    bool duplicates_read;
    bool round_trips;  // written back equal to the text read
  };
  // In the case with two node lists, the decision falls at the edges, when only r1 and r2 are
  // known. The later "r1:2" raises the count to 3 but does not bring the duplicates back. The case
  // with duplicates first reads everything, yet cannot match its text, because the writer puts
  // edges before duplicates.
  const std::vector<Case> cases = {
      {"edge list, writer's order", Write(*elist_plain), 2, false, false, false},
      {"edge list with versions, writer's order", Write(*elist_versions), 3, true, true, true},
      {"edge list, second node list after the edges",
       R"({"recordIDs":["r1","r2"],"edges":["r1:0:r2:0:R:90"],"recordIDs":["r1:2"],)"
       R"("duplicates":{"g:r1:0":["r2:0"]},"connectionBans":[]})",
       3, false, false, false},
      {"edge list with versions, duplicates first",
       Reorder(Write(*elist_versions), {"recordIDs", "duplicates", "edges"}), 3, true, true, false},
      {"compressed, writer's order", Write(*cbgc_plain), 2, false, false, false},
      {"compressed with versions, writer's order", Write(*cbgc_versions), 3, true, true, true},
      {"compressed, edges before nodes", cbgc_late_nodes, 3, false, false, false},
  };
  graph::DecodeHooks hooks = SkipEdges();  // one value serves every header
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Read(c.text, hooks);
    EXPECT_EQ(h->NodeCount(), c.nodes);
    EXPECT_EQ(!h->Edges().empty(), c.edges_read);
    EXPECT_EQ(!h->Duplicates().empty(), c.duplicates_read);
    // Equal text can be expected only when nothing was skipped and the members stood in the
    // writer's own order.
    if (c.round_trips) {
      EXPECT_EQ(Write(*h), c.text);
    }
  }
}

TEST(EntityTest, JsonRoundTrip) {
  Entity e{.ID = "e1", .S3Key = "k2", .OldS3Key = "k1", .Lock = "l"};
  e.Header = NewEntityHeader();
  e.Header->AddEdge("a", "b", "R", 80);
  e.Records.push_back({.ID = "a", .Data = Json{{"x", 1.0}}});
  std::string text = MarshalEntity(e);
  EXPECT_THAT(text, HasSubstr(R"("oldS3Key":"k1")"));
  Entity back = EntityFromJson(Json::parse(text));
  EXPECT_EQ(back.ID, "e1");
  EXPECT_EQ(back.S3Key, "k2");
  EXPECT_EQ(back.Lock, "l");
  ASSERT_TRUE(back.Header);
  EXPECT_EQ(back.Header->Edges().size(), 1u);
  EXPECT_EQ(back.Records, e.Records);

  // An entity without a header must come back without one, not with an empty header in its place.
  Entity bare = EntityFromJson(Json::parse(MarshalEntity(Entity{.ID = "e2"})));
  EXPECT_FALSE(bare.Header);
  EXPECT_TRUE(bare.Records.empty());
}

TEST(EntityListTest, Operations) {
  auto a = std::make_shared<Entity>(Entity{.ID = "A"});
  auto b = std::make_shared<Entity>(Entity{.ID = "B"});
  auto c = std::make_shared<Entity>(Entity{.ID = "C"});

  EXPECT_THAT((EntityList{a, nullptr, b, nullptr}.RemoveNil().IDs()), ElementsAre("A", "B"));
  // The expected order B, A shows that RemoveNil may reorder: the hole at the front is filled from
  // the back. Callers cannot rely on positions afterwards.
  EXPECT_THAT((EntityList{nullptr, a, b}.RemoveNil().IDs()), ElementsAre("B", "A"));
  EXPECT_TRUE((EntityList{nullptr, nullptr}.RemoveNil().empty()));
  EXPECT_THAT((EntityList{a, b, a}.Unique().IDs()), ElementsAre("A", "B"));
  // The result follows the order of the list, not that of the requested IDs, and an ID asked for
  // twice selects its entity once.
  EXPECT_THAT((EntityList{c, a, b}.FilterByIDs({"B", "C", "B"}).IDs()), ElementsAre("C", "B"));
}

}  // namespace
}  // namespace core::model

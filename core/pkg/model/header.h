// The entity header: the entity's record graph with its connection bans, pending updates and
// times. It is the first line of every entity file and part of stored execution plans.
//
// A header is itself a graph: every graph operation is handed to the graph it holds (Graph, never
// absent once made by NewEntityHeader or read successfully). Operations that return a graph in
// another form (Merge, Compress, Split) leave Graph as it is: the caller stores the result.
// The header adds no lock; its graph guards itself.
//
// JSON: {"type":"cbgc" (compressed form only), the graph's own members, "connectionBans",
// "pendingUpdates" (only when not empty), "createTimestamp", "updateTimestamp"}. The reader
// recognises the compressed form by "type" and the edge-list form by "recordIDs" or "type"
// "elist"; members met before the form is known are held back and replayed into the graph.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/api/connection_ban.h"
#include "graph/decoder.h"
#include "graph/graph.h"
#include "platform/json/json.h"

namespace core::model {

class ConnectionBans : public std::vector<api::ConnectionBan> {
 public:
  using std::vector<api::ConnectionBan>::vector;
  // The "other" entity IDs, in list order.
  std::vector<std::string> IDs() const;
  // Drops every ban whose other entity is `other` (an entity can hold several naming one other);
  // answers how many went.
  size_t Forget(std::string_view other);
};

class EntityHeader final : public graph::Graph {
 public:
  std::shared_ptr<graph::Graph> Graph;  // the entity's record graph, in either form
  model::ConnectionBans ConnectionBans;
  std::vector<std::string> PendingUpdates;  // record references kept for later rectification
  std::string Created;                      // RFC 3339, local zone
  std::string Updated;

  void AddDuplicate(const std::string& original, const std::string& duplicate,
                    const std::string& group) override;
  void AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
               uint8_t score) override;
  void AddNodes(const std::vector<std::string>& ids) override;
  std::shared_ptr<graph::Graph> Compress() override;
  std::vector<std::vector<std::string>> ConnectedComponents() const override;
  graph::DuplicateMap Duplicates() const override;
  graph::EdgeList Edges() const override;
  graph::EdgeList EdgesN(int64_t n) const override;
  bool HasNode(const std::string& id) const override;
  void MarshalInlineJSONTo(platform::json::Writer& out) const override;
  std::shared_ptr<graph::Graph> Merge(const graph::Graph& other) override;
  size_t NodeCount() const override;
  std::vector<std::string> Nodes() const override;
  int64_t RemoveEdges(const std::string& a, const std::string& b) override;
  graph::RemoveNodesResult RemoveNodes(const graph::RulesPerGroup& rules_per_group,
                                       const std::vector<std::string>& ids) override;
  const graph::Graph* Self() const override;
  std::vector<std::shared_ptr<graph::Graph>> Split() override;
  void UnmarshalInlineJSONFrom(graph::Decoder& in, std::string_view key) override;

  // Writes the header object; the first write error ends it.
  void MarshalJSONTo(platform::json::Writer& out) const;
  // Reads a header object, replacing the graph; the other fields keep their values unless a
  // member sets them. Names are compared exactly; unknown ones go to the graph.
  void UnmarshalJSONFrom(graph::Decoder& in);

 private:
  graph::Graph& G() const;
};

// A header over a new, empty edge-list graph.
std::shared_ptr<EntityHeader> NewEntityHeader();
// A header around g; both times are now, the ban list is empty, no pending updates.
std::shared_ptr<EntityHeader> NewEntityHeaderWithGraph(std::shared_ptr<graph::Graph> g);

// Decode hooks that skip the large graph members ("edges", "cliques", "duplicates" of either form)
// unless two of the graph's nodes are versions of one record. One value serves any number of
// headers, also read at once on several tasks.
graph::DecodeHooks SkipEdges();

}  // namespace core::model

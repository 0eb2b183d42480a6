// The scored record graph inside every entity, as every layer sees it.
//
// Nodes are string IDs (record references in the core); an edge links two nodes under a rule ID
// with a score from 0 to 100; duplicate groups list, per group and original node, the nodes that
// duplicate it. Two forms implement Graph: the compressed graph (graph/cbgc) and the edge-list
// graph (graph/elist), which wraps a compressed graph. Graphs are always owned through
// std::shared_ptr because Compress, Merge and Split may hand back a different object than the one
// they were called on: callers replace their reference by the result.
//
// Every graph guards its state with its own readers-writer lock, so each operation is safe to call
// concurrently. Graph operations report no errors; only the JSON members can fail (throwing
// platform::errors::Error).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json/json.h"

namespace graph {

class Decoder;

// One edge as a graph hands it out.
class Edge {
 public:
  virtual ~Edge() = default;
  // First node, second node and rule ID.
  virtual std::tuple<std::string, std::string, std::string> ABR() const = 0;
  virtual uint8_t Score() const = 0;
};

using EdgePtr = std::shared_ptr<const Edge>;
using EdgeList = std::vector<EdgePtr>;

// Group -> original ID -> duplicate IDs.
using DuplicateMap = std::map<std::string, std::map<std::string, std::vector<std::string>>>;
// Duplicate group -> IDs of the rules whose edges a promoted duplicate takes over.
using RulesPerGroup = std::map<std::string, std::vector<std::string>>;
// Group -> removed original's ID -> ID of the duplicate that took its place.
using DuplicateRewrites = std::map<std::string, std::map<std::string, std::string>>;

struct RemoveNodesResult {
  int64_t removed_nodes = 0;
  int64_t removed_edges = 0;
  DuplicateRewrites duplicate_rewrites;
};

// One edge to add: its ends, rule and score. The texts belong to the caller and outlive the call.
struct EdgeSpec {
  const std::string* a = nullptr;
  const std::string* b = nullptr;
  const std::string* rule_id = nullptr;
  uint8_t score = 0;
};

// A graph that adds a list of edges at once, with the same outcome as AddEdge for each edge in
// list order, but under one lock and without looking the same node or rule up again and again.
class EdgeBatch {
 public:
  virtual ~EdgeBatch() = default;
  virtual void AddEdges(const std::vector<EdgeSpec>& edges) = 0;
};

class Graph {
 public:
  virtual ~Graph() = default;

  // Records duplicate as a duplicate of original within group; unknown IDs become nodes.
  virtual void AddDuplicate(const std::string& original, const std::string& duplicate,
                            const std::string& group) = 0;
  // Adds an explicit edge unless it links a node to itself, already exists under the rule (in
  // either direction) or is implied by a clique of the rule. Scores above 100 are taken as 100.
  virtual void AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                       uint8_t score) = 0;
  virtual void AddNodes(const std::vector<std::string>& ids) = 0;
  // Compresses once enough explicit edges have gathered; returns the graph to use from now on.
  virtual std::shared_ptr<Graph> Compress() = 0;
  virtual std::vector<std::vector<std::string>> ConnectedComponents() const = 0;
  // A fresh copy of the duplicate groups.
  virtual DuplicateMap Duplicates() const = 0;
  // Every edge: explicit edges first, then the ones implied by cliques.
  virtual EdgeList Edges() const = 0;
  // At most n edges (n < 0: all, n == 0: none), in the order of Edges.
  virtual EdgeList EdgesN(int64_t n) const = 0;
  virtual bool HasNode(const std::string& id) const = 0;
  // Writes the graph's members into the object being written.
  virtual void MarshalInlineJSONTo(platform::json::Writer& out) const = 0;
  // Joins other (which shares no node with this graph and is left unchanged) into this graph;
  // returns the graph to use from now on. Merging a graph with itself changes nothing.
  virtual std::shared_ptr<Graph> Merge(const Graph& other) = 0;
  virtual size_t NodeCount() const = 0;
  // The node IDs in index order (a copy: indexes move when nodes are removed).
  virtual std::vector<std::string> Nodes() const = 0;
  // Removes every edge between a and b, explicit or implied; returns how many.
  virtual int64_t RemoveEdges(const std::string& a, const std::string& b) = 0;
  // Removes nodes; a removed original's first remaining duplicate takes its place in the group
  // and its edges under the group's rules.
  virtual RemoveNodesResult RemoveNodes(const RulesPerGroup& rules_per_group,
                                        const std::vector<std::string>& ids) = 0;
  // The compressed graph behind this value (the object itself for a compressed graph). Only its
  // identity and dynamic type are meant to be used; it lives as long as this graph holds it.
  virtual const Graph* Self() const = 0;
  // One graph per connected component: this graph first (keeping the largest component), then
  // the others from larger to smaller.
  virtual std::vector<std::shared_ptr<Graph>> Split() = 0;
  // Reads the value of the member named key from in; unknown names have their value skipped.
  // Takes no lock: the graph being filled is not shared yet.
  virtual void UnmarshalInlineJSONFrom(Decoder& in, std::string_view key) = 0;
};

}  // namespace graph

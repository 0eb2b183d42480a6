// The edge-list graph: the form in which every new entity's graph starts.
//
// It wraps a compressed graph (never absent) and hands every operation to it; what it adds is a
// JSON form that names records instead of node indexes. It stays in use only while its content
// has no cliques: when Merge, Compress or Split bring cliques in, they hand back the compressed
// graph instead, and the caller uses that from then on. Its lock guards only which graph is
// wrapped; it is the outermost lock of every operation, held shared while the call is handed on
// and exclusively only for the moment the wrapped graph is replaced.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "graph/cbgc/graph.h"
#include "graph/decoder.h"
#include "graph/graph.h"
#include "platform/concurrency/mutex.h"

namespace graph::elist {

inline constexpr std::string_view kEdgesMemberTag = "elist.edges";
inline constexpr std::string_view kDuplicatesMemberTag = "elist.duplicates";

class Graph;
using Option = std::function<void(Graph&)>;

class Graph final : public graph::Graph,
                    public graph::EdgeBatch,
                    public std::enable_shared_from_this<Graph> {
  struct Passkey {};

 public:
  Graph(Passkey, std::shared_ptr<cbgc::Graph> wrapped) : u_(std::move(wrapped)) {}
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // Wraps a new compressed graph with default settings, then applies the options in order.
  static std::shared_ptr<Graph> New(const std::vector<Option>& options = {});
  // Wraps an existing compressed graph (the clique-free parts of a split).
  static std::shared_ptr<Graph> Wrap(std::shared_ptr<cbgc::Graph> wrapped);

  void AddDuplicate(const std::string& original, const std::string& duplicate,
                    const std::string& group) override;
  void AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
               uint8_t score) override;
  void AddNodes(const std::vector<std::string>& ids) override;
  void AddEdges(const std::vector<EdgeSpec>& edges) override;
  std::shared_ptr<graph::Graph> Compress() override;
  std::vector<std::vector<std::string>> ConnectedComponents() const override;
  DuplicateMap Duplicates() const override;
  EdgeList Edges() const override;
  EdgeList EdgesN(int64_t n) const override;
  bool HasNode(const std::string& id) const override;
  // Writes "recordIDs", "edges" and "duplicates".
  void MarshalInlineJSONTo(platform::json::Writer& out) const override;
  std::shared_ptr<graph::Graph> Merge(const graph::Graph& other) override;
  size_t NodeCount() const override;
  std::vector<std::string> Nodes() const override;
  int64_t RemoveEdges(const std::string& a, const std::string& b) override;
  RemoveNodesResult RemoveNodes(const RulesPerGroup& rules_per_group,
                                const std::vector<std::string>& ids) override;
  // The wrapped compressed graph.
  const graph::Graph* Self() const override;
  std::vector<std::shared_ptr<graph::Graph>> Split() override;
  void UnmarshalInlineJSONFrom(Decoder& in, std::string_view key) override;

  void MarshalJSONTo(platform::json::Writer& out) const;
  void UnmarshalJSONFrom(Decoder& in);

 private:
  std::shared_ptr<cbgc::Graph> Wrapped() const EXCLUDES(mu_);
  // Keeps the edge-list form when result is a compressed graph without cliques.
  std::shared_ptr<graph::Graph> Adopt(std::shared_ptr<graph::Graph> result);

  mutable platform::concurrency::SharedMutex mu_;
  std::shared_ptr<cbgc::Graph> u_ GUARDED_BY(mu_);  // the graph holding all content
};

inline std::shared_ptr<Graph> NewGraph(const std::vector<Option>& options = {}) {
  return Graph::New(options);
}

struct ParsedEdge {
  std::string a;
  std::string b;
  std::string rule_id;
  uint8_t score = 0;
};

// Reads an edge string: "a:b:rule", "a:va:b:vb:rule" or "a:va:b:vb:rule:score" (version "0" is
// dropped from the node ID; the shorter forms have score 0).
ParsedEdge UnmarshalEdge(std::string_view text);
// Writes an edge as "a[:0]:b[:0]:rule:score", adding version 0 to IDs without one.
std::string MarshalEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                        uint8_t score);
// Splits a duplicate member name "group:original[:version]" (a lone name is an original of the
// default group) into group and original.
std::pair<std::string, std::string> UnmarshalDuplicateKey(std::string_view name);

DecodeHook ConditionalSkipEdges(std::function<bool(const graph::Graph&)> decide);
DecodeHook ConditionalSkipDuplicates(std::function<bool(const graph::Graph&)> decide);
extern const DecodeHook SkipEdges;
extern const DecodeHook SkipDuplicates;

}  // namespace graph::elist

// The compressed graph: the scored record graph with packed adjacency lists and clique
// compression.
//
// Each node has an index, its position in the node list; indexes are dense (0..N-1) between
// operations, and removing nodes moves the last nodes into the freed indexes. An explicit edge
// (a, b, rule, score) is held twice under its rule, as packed 32-bit entries: in a's list as
// b | score << 24 | kAFlag and in b's list as a | score << 24. The A flag marks the copy that
// enumeration and JSON use. Between operations the graph holds no self-link, at most one explicit
// edge per rule and node pair, no explicit edge of a rule between two members of one of that
// rule's cliques, and every clique has at least three members; a node is in at most one clique
// per rule. Scores are 0..100 (larger ones are taken as 100 where they enter), so a score never
// reaches the flag bit. At most 16,777,216 nodes fit the 24-bit index.
//
// The graph's lock guards all of its state; Merge holds this graph's lock, then the other's.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "graph/cbgc/clique.h"
#include "graph/cbgc/edge.h"
#include "graph/cbgc/node_index.h"
#include "graph/decoder.h"
#include "graph/graph.h"
#include "platform/concurrency/mutex.h"

namespace graph::cbgc {

inline constexpr uint32_t kIndexMask = 0x00FFFFFF;
inline constexpr uint32_t kScoreShift = 24;
inline constexpr uint32_t kScoreMask = 0x7F;
inline constexpr uint32_t kAFlag = 0x80000000;
inline constexpr uint64_t kMaxNodes = uint64_t{kIndexMask} + 1;
inline constexpr uint8_t kMaxScore = 100;
inline constexpr int64_t kDefaultCompressibleEdgeThreshold = 10000;

// Tags of the members that decode hooks can skip.
inline constexpr std::string_view kEdgesMemberTag = "cbgc.edges";
inline constexpr std::string_view kCliquesMemberTag = "cbgc.cliques";
inline constexpr std::string_view kDuplicatesMemberTag = "cbgc.duplicates";

class Graph;
using Option = std::function<void(Graph&)>;

class Graph final : public graph::Graph,
                    public graph::EdgeBatch,
                    public std::enable_shared_from_this<Graph> {
  struct Passkey {};

 public:
  explicit Graph(Passkey) {}
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;

  // An empty graph with the compression threshold 10000, then the options applied in order.
  static std::shared_ptr<Graph> New(const std::vector<Option>& options = {});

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
  void MarshalInlineJSONTo(platform::json::Writer& out) const override;
  std::shared_ptr<graph::Graph> Merge(const graph::Graph& other) override;
  size_t NodeCount() const override;
  std::vector<std::string> Nodes() const override;
  int64_t RemoveEdges(const std::string& a, const std::string& b) override;
  RemoveNodesResult RemoveNodes(const RulesPerGroup& rules_per_group,
                                const std::vector<std::string>& ids) override;
  const graph::Graph* Self() const override { return this; }
  std::vector<std::shared_ptr<graph::Graph>> Split() override;
  void UnmarshalInlineJSONFrom(Decoder& in, std::string_view key) override;

  // Compresses regardless of the number of explicit edges.
  void ForceCompress();
  bool HasCliques() const;
  // Rule -> number of cliques.
  std::map<std::string, int64_t> CliqueCount() const;
  // Rule -> cliques as lists of member IDs in member order.
  std::map<std::string, std::vector<std::vector<std::string>>> Cliques() const;

  // The stand-alone object form: the inline members inside one object.
  void MarshalJSONTo(platform::json::Writer& out) const;
  void UnmarshalJSONFrom(Decoder& in);

  int64_t CompressibleEdgeThreshold() const EXCLUDES(mu_);

 private:
  friend Option WithTemplate(const Graph& tmpl);
  friend struct GraphInspector;  // tests look at the packed storage

  void SetCompressibleEdgeThreshold(int64_t threshold) EXCLUDES(mu_);

  // One entry per explicit edge at a node. A node mostly has one or two edges of a rule (a
  // record that joins a large entity links once to each member until compression folds the links
  // into a clique): those are held in place, without storage of their own.
  using AdjacencyList = boost::container::small_vector<uint32_t, 1>;
  using Slots = std::vector<AdjacencyList>;
  using DuplicateLists = std::map<uint32_t, std::vector<uint32_t>>;
  // An explicit edge read before the node list, not yet in the adjacency lists.
  struct UnplacedEdge {
    uint32_t a = 0;
    uint32_t b = 0;
    uint8_t score = 0;
  };

  // Node list and adjacency.
  uint32_t AddNodeLocked(const std::string& id) REQUIRES(mu_);
  void EnsureSlots(Slots& slots) const REQUIRES_SHARED(mu_);
  void AddEdgeLocked(uint32_t a, uint32_t b, const std::string& rule_id, uint8_t score)
      REQUIRES(mu_);
  // AddEdge under the lock, with the rule's adjacency lists (null: none yet) and clique
  // membership (null: none) looked up by the caller; the lists are made when absent.
  void AddEdgeOfRule(uint32_t a, uint32_t b, const std::string& rule_id, uint8_t score,
                     Slots*& slots, const std::unordered_map<uint32_t, uint32_t>* cliques_of)
      REQUIRES(mu_);
  void AddDuplicateLocked(uint32_t o, uint32_t d, const std::string& group) REQUIRES(mu_);
  std::optional<uint8_t> EdgeScore(uint32_t a, uint32_t b, const std::string& rule_id) const
      REQUIRES_SHARED(mu_);
  const std::string& NodeID(uint32_t idx) const REQUIRES_SHARED(mu_);
  bool IsLive(uint32_t idx) const REQUIRES_SHARED(mu_);
  void VisitEdges(const std::function<void(uint32_t, uint32_t)>& visit) const REQUIRES_SHARED(mu_);

  // Compression.
  void ForceCompressLocked() REQUIRES(mu_);
  void ForceCompressRule(const std::string& rule_id) REQUIRES(mu_);
  // The compression of a rule whose only clique gains nodes that link to all of it and to one
  // another, with no other explicit edge of the rule (a record joining a large entity): done in
  // one pass, with the outcome of the full search. False, with nothing changed, for any other
  // shape.
  bool GrowOnlyClique(const std::string& rule_id) REQUIRES(mu_);
  std::vector<Clique> FindCliques(const std::string& rule_id) const REQUIRES_SHARED(mu_);
  std::vector<uint32_t> Degrees(const std::string& rule_id) const REQUIRES_SHARED(mu_);
  // The position in fresh of each node's clique, -1 for none.
  std::vector<int64_t> FreshCliqueOf(const std::vector<Clique>& fresh) const REQUIRES_SHARED(mu_);
  void UncompressUnknownCliques(std::vector<Clique>& fresh, const std::string& rule_id,
                                const std::vector<int64_t>& fresh_of) REQUIRES(mu_);
  void ClearCliqueEdges(const std::string& rule_id, const std::vector<int64_t>& fresh_of)
      REQUIRES(mu_);
  void RefreshNodesToCliques(const std::string& rule_id) REQUIRES(mu_);
  // The membership map of a compressed rule: old_of and fresh_of give each node's clique position
  // before and after (-1 for none).
  void UpdateNodesToCliques(const std::string& rule_id, const std::vector<int64_t>& old_of,
                            const std::vector<int64_t>& fresh_of) REQUIRES(mu_);
  void OptimizeRuleCliques(const std::string& rule_id) REQUIRES(mu_);
  void OptimizeAllRuleCliques() REQUIRES(mu_);

  // Removal and compaction. The int64_t results count edges lost on the way.
  int64_t RemoveNodeDuplicates(uint32_t x, const std::vector<bool>& removable,
                               const RulesPerGroup& rules_per_group,
                               std::vector<std::tuple<std::string, uint32_t, uint32_t>>& promotions)
      REQUIRES(mu_);
  bool DeleteDuplicate(DuplicateLists& lists, uint32_t o, uint32_t d) REQUIRES(mu_);
  int64_t RemoveNodeEdges(uint32_t x) REQUIRES(mu_);
  int64_t RemoveNodeCliqueEdges(uint32_t x) REQUIRES(mu_);
  int64_t RemoveEdgesLocked(uint32_t a, uint32_t b) REQUIRES(mu_);
  // A successor takes over the original's edges and clique membership under one rule.
  int64_t RewriteEdges(uint32_t from, uint32_t to, const std::string& rule_id) REQUIRES(mu_);
  int64_t RewriteCliques(uint32_t from, uint32_t to, const std::string& rule_id) REQUIRES(mu_);
  // Compaction: moves the last live nodes into the holes.
  void OptimizeNodes() REQUIRES(mu_);
  // Applies index moves (old -> new, the new index free) to edges, duplicates and cliques.
  void ApplyMoves(const std::vector<std::pair<uint32_t, uint32_t>>& moves) REQUIRES(mu_);
  void RewriteDuplicatesAfterOptimizeNodes(const std::vector<std::pair<uint32_t, uint32_t>>& moves)
      REQUIRES(mu_);
  void RewriteCliqueMembers(const std::vector<std::pair<uint32_t, uint32_t>>& moves) REQUIRES(mu_);

  // Merge and split.
  // Merges o into this graph when they share no node; false (nothing done) otherwise.
  bool MergeIfDisjointLocked(const Graph& o) REQUIRES(mu_, o.mu_);
  void MergeCompressed(const Graph& o) REQUIRES(mu_, o.mu_);
  std::map<uint64_t, std::vector<uint32_t>> ConnectedComponentsLocked() const REQUIRES_SHARED(mu_);
  // Moves a component into the new graph dst; clique_positions holds, per rule, the positions of
  // the component's cliques in ascending order.
  void MoveSubgraph(const std::vector<uint32_t>& members,
                    const std::map<std::string, std::vector<size_t>>& clique_positions, Graph& dst)
      REQUIRES(mu_, dst.mu_);

  // JSON.
  void MarshalMembersLocked(platform::json::Writer& out) const REQUIRES_SHARED(mu_);
  void ReadNodes(Decoder& in) REQUIRES(mu_);
  void ReadEdges(Decoder& in) REQUIRES(mu_);
  void ReadCliques(Decoder& in) REQUIRES(mu_);
  void ReadDuplicates(Decoder& in) REQUIRES(mu_);
  // Fails when an edge, clique member or duplicate names an index beyond the node list.
  void CheckIndexes() const REQUIRES_SHARED(mu_);
  // Moves the unplaced edges into the adjacency lists; their indexes are checked already.
  void PlaceEdges() REQUIRES(mu_);
  void DeferIndexCheck(Decoder& in) REQUIRES(mu_);

  mutable platform::concurrency::SharedMutex mu_;
  // Node IDs by index (holes mid-removal).
  std::vector<std::string> nodes_ GUARDED_BY(mu_);
  NodeIndex nodes_to_idx_ GUARDED_BY(mu_);  // live node ID -> index, over nodes_
  std::map<std::string, Slots, std::less<>> edges_ GUARDED_BY(mu_);  // rule -> adjacency lists
  // Edges read before the node list, by rule. Adjacency lists are sized by the node count, so
  // these wait until it is known rather than growing lists to whatever index a text names; they
  // are empty whenever the graph is not being read.
  std::map<std::string, std::vector<UnplacedEdge>, std::less<>> unplaced_edges_ GUARDED_BY(mu_);
  // group -> original -> dups
  std::map<std::string, DuplicateLists, std::less<>> duplicates_ GUARDED_BY(mu_);
  std::map<std::string, std::vector<Clique>, std::less<>> cliques_ GUARDED_BY(mu_);  // by rule
  // rule -> member index -> position in the rule's clique list
  std::map<std::string, std::unordered_map<uint32_t, uint32_t>, std::less<>> nodes_to_cliques_
      GUARDED_BY(mu_);
  // The cached explicit-edge count, -1 when not counted.
  int64_t uncompressed_edges_ GUARDED_BY(mu_) = -1;
  int64_t compressible_edge_threshold_ GUARDED_BY(mu_) = kDefaultCompressibleEdgeThreshold;
};

inline std::shared_ptr<Graph> NewGraph(const std::vector<Option>& options = {}) {
  return Graph::New(options);
}

// Gives the new graph the compression threshold of tmpl.
Option WithTemplate(const Graph& tmpl);

// Decode hooks for the large members: skip when decide says so, or always.
DecodeHook ConditionalSkipEdges(std::function<bool(const graph::Graph&)> decide);
DecodeHook ConditionalSkipCliques(std::function<bool(const graph::Graph&)> decide);
DecodeHook ConditionalSkipDuplicates(std::function<bool(const graph::Graph&)> decide);
extern const DecodeHook SkipEdges;
extern const DecodeHook SkipCliques;
extern const DecodeHook SkipDuplicates;

// Packing of adjacency entries.
inline uint32_t Pack(uint32_t neighbor, uint8_t score, bool a_flag) {
  return (neighbor & kIndexMask) | ((uint32_t{score} & kScoreMask) << kScoreShift) |
         (a_flag ? kAFlag : 0);
}
inline uint32_t Neighbor(uint32_t entry) { return entry & kIndexMask; }
inline uint8_t EntryScore(uint32_t entry) {
  return static_cast<uint8_t>((entry >> kScoreShift) & kScoreMask);
}
inline bool HasAFlag(uint32_t entry) { return (entry & kAFlag) != 0; }
inline uint8_t ClampScore(uint64_t score) {
  return score > kMaxScore ? kMaxScore : static_cast<uint8_t>(score);
}

// Removes position i of list: the last entry moves into its place; a list left with less than a
// quarter of its capacity moves to storage of its exact size (or the list's own, where it has
// room in place); a list of one entry becomes empty. List: a vector of uint32_t entries.
template <typename List>
void DeleteIndex(List& list, size_t i) {
  const size_t length = list.size();
  if (i >= length) return;
  if (length == 1) {
    List().swap(list);
    return;
  }
  list[i] = list[length - 1];
  list.pop_back();
  if (list.size() < list.capacity() / 4) List(list.begin(), list.end()).swap(list);
}

// Position of the entry for neighbor, or -1.
template <typename List>
int64_t PackedEdgeIdx(const List& list, uint32_t neighbor) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (Neighbor(list[i]) == neighbor) return static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace graph::cbgc

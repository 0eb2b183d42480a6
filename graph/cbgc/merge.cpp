// Merging graphs, connected components and splitting a graph into its components.
#include <algorithm>
#include <functional>
#include <unordered_set>

#include "graph/cbgc/graph.h"
#include "graph/cc/components.h"
#include "platform/errors/errors.h"

namespace graph::cbgc {

std::shared_ptr<graph::Graph> Graph::Merge(const graph::Graph& other) {
  const graph::Graph* s = other.Self();
  if (s == this) return shared_from_this();
  if (const auto* o = dynamic_cast<const Graph*>(s)) {
    // Both locks, in the order of the graphs' addresses: two merges in opposite directions must
    // not wait on each other.
    using platform::concurrency::WriterLock;
    bool merged = false;
    if (std::less<const Graph*>()(this, o)) {
      WriterLock first(mu_);
      WriterLock second(o->mu_);
      merged = MergeIfDisjointLocked(*o);
    } else {
      WriterLock first(o->mu_);
      WriterLock second(mu_);
      merged = MergeIfDisjointLocked(*o);
    }
    if (merged) return shared_from_this();
  }
  // Through the contract. Graphs sharing nodes take this way too, where known nodes, existing
  // edges and clique links are kept as AddEdge keeps them. The other graph is read before this
  // one is locked, so no lock is ever held while another graph's is taken.
  std::vector<std::string> nodes = other.Nodes();
  graph::EdgeList edges = other.Edges();
  graph::DuplicateMap duplicates = other.Duplicates();
  platform::concurrency::WriterLock lock(mu_);
  for (const auto& id : nodes) AddNodeLocked(id);
  for (const auto& edge : edges) {
    auto [a, b, rule] = edge->ABR();
    uint32_t a_idx = AddNodeLocked(a);
    uint32_t b_idx = AddNodeLocked(b);
    if (a_idx == b_idx || EdgeScore(a_idx, b_idx, rule)) continue;
    AddEdgeLocked(a_idx, b_idx, rule, edge->Score());
  }
  for (const auto& [group, originals] : duplicates) {
    for (const auto& [original, duplicate_ids] : originals) {
      for (const auto& duplicate : duplicate_ids) {
        uint32_t o_idx = AddNodeLocked(original);
        uint32_t d_idx = AddNodeLocked(duplicate);
        if (o_idx != d_idx) AddDuplicateLocked(o_idx, d_idx, group);
      }
    }
  }
  return shared_from_this();
}

bool Graph::MergeIfDisjointLocked(const Graph& o) {
  bool shared = false;
  // The visitors here run within this function, under the locks it holds.
  o.nodes_to_idx_.ForEach([&](uint32_t idx) NO_THREAD_SAFETY_ANALYSIS {
    shared = shared || nodes_to_idx_.Find(nodes_, o.nodes_[idx]) != NodeIndex::kAbsent;
  });
  if (shared) return false;
  MergeCompressed(o);
  return true;
}

void Graph::MergeCompressed(const Graph& o) {
  const size_t offset = nodes_.size();
  if (offset + o.nodes_.size() > kMaxNodes) {
    throw platform::errors::Errorf("graph cannot hold more than {} nodes", kMaxNodes);
  }
  const auto shift = static_cast<uint32_t>(offset);
  nodes_.insert(nodes_.end(), o.nodes_.begin(), o.nodes_.end());
  o.nodes_to_idx_.ForEach(
      [&](uint32_t idx) NO_THREAD_SAFETY_ANALYSIS { nodes_to_idx_.Insert(nodes_, shift + idx); });
  for (auto& [rule, slots] : edges_) EnsureSlots(slots);

  int64_t taken = 0;
  for (const auto& [rule, other_slots] : o.edges_) {
    auto it = edges_.find(rule);
    if (it == edges_.end()) it = edges_.emplace(rule, Slots(nodes_.size())).first;
    Slots& slots = it->second;
    EnsureSlots(slots);
    for (size_t p = 0; p < other_slots.size(); ++p) {
      const auto& list = other_slots[p];
      if (list.empty()) continue;
      if (offset + p >= slots.size()) slots.resize(offset + p + 1);
      AdjacencyList shifted;
      shifted.reserve(list.size());
      for (uint32_t entry : list) {
        shifted.push_back((entry & ~kIndexMask) | ((Neighbor(entry) + shift) & kIndexMask));
        if (HasAFlag(entry)) ++taken;
      }
      slots[offset + p] = std::move(shifted);
    }
  }
  if (uncompressed_edges_ != -1) uncompressed_edges_ += taken;

  for (const auto& [rule, other_list] : o.cliques_) {
    auto& list = cliques_[rule];
    auto& membership = nodes_to_cliques_[rule];
    for (const Clique& c : other_list) {
      Clique copy;
      copy.score = c.score;
      copy.nodes.reserve(c.nodes.size());
      for (uint32_t m : c.nodes) {
        copy.nodes.push_back(m + shift);
        copy.hash += m + shift;
      }
      auto pos = static_cast<uint32_t>(list.size());
      for (uint32_t m : copy.nodes) membership[m] = pos;
      list.push_back(std::move(copy));
    }
  }

  for (const auto& [group, other_lists] : o.duplicates_) {
    auto& lists = duplicates_[group];
    for (const auto& [original, list] : other_lists) {
      std::vector<uint32_t> shifted;
      shifted.reserve(list.size());
      for (uint32_t d : list) shifted.push_back(d + shift);
      lists[original + shift] = std::move(shifted);
    }
  }
}

std::map<uint64_t, std::vector<uint32_t>> Graph::ConnectedComponentsLocked() const {
  cc::ConnectedComponents builder;
  for (const auto& [rule, list] : cliques_) {
    for (const Clique& c : list) {
      for (size_t i = 0; i + 1 < c.nodes.size(); ++i) builder.Add(c.nodes[i], c.nodes[i + 1]);
    }
  }
  for (const auto& [group, lists] : duplicates_) {
    for (const auto& [original, list] : lists) {
      for (uint32_t d : list) builder.Add(original, d);
    }
  }
  VisitEdges([&builder](uint32_t a, uint32_t b) { builder.Add(a, b); });
  for (size_t i = 0; i < nodes_.size(); ++i) {
    builder.Add(static_cast<uint32_t>(i), static_cast<uint32_t>(i));
  }
  return builder.Components();
}

std::vector<std::vector<std::string>> Graph::ConnectedComponents() const {
  platform::concurrency::ReaderLock lock(mu_);
  std::vector<std::vector<std::string>> result;
  for (const auto& [number, members] : ConnectedComponentsLocked()) {
    std::vector<std::string> ids;
    ids.reserve(members.size());
    for (uint32_t m : members) ids.push_back(NodeID(m));
    result.push_back(std::move(ids));
  }
  return result;
}

std::vector<std::shared_ptr<graph::Graph>> Graph::Split() {
  platform::concurrency::WriterLock lock(mu_);
  std::vector<std::shared_ptr<graph::Graph>> result{shared_from_this()};
  auto components = ConnectedComponentsLocked();
  if (components.size() <= 1) return result;
  std::vector<const std::vector<uint32_t>*> by_size;
  for (const auto& [number, members] : components) by_size.push_back(&members);
  // Larger first; equal sizes keep the order of their component numbers.
  std::stable_sort(by_size.begin(), by_size.end(),
                   [](const auto* x, const auto* y) { return x->size() > y->size(); });
  // The cliques of each part, found once: all members of a clique lie in one component.
  std::vector<uint32_t> part_of(nodes_.size(), 0);
  for (size_t i = 0; i < by_size.size(); ++i) {
    for (uint32_t m : *by_size[i]) part_of[m] = static_cast<uint32_t>(i);
  }
  std::vector<std::map<std::string, std::vector<size_t>>> clique_positions(by_size.size());
  for (const auto& [rule, list] : cliques_) {
    for (size_t p = 0; p < list.size(); ++p) {
      if (list[p].nodes.empty() || list[p].nodes.front() >= part_of.size()) continue;
      clique_positions[part_of[list[p].nodes.front()]][rule].push_back(p);
    }
  }
  const int64_t threshold = compressible_edge_threshold_;
  for (size_t i = 1; i < by_size.size(); ++i) {
    auto part = New({[threshold](Graph& g) { g.SetCompressibleEdgeThreshold(threshold); }});
    {
      // The new part is not shared yet; its lock is taken after this graph's.
      platform::concurrency::WriterLock part_lock(part->mu_);
      MoveSubgraph(*by_size[i], clique_positions[i], *part);
      part->OptimizeAllRuleCliques();
    }
    result.push_back(std::move(part));
  }
  OptimizeNodes();
  OptimizeAllRuleCliques();
  return result;
}

void Graph::MoveSubgraph(const std::vector<uint32_t>& members,
                         const std::map<std::string, std::vector<size_t>>& clique_positions,
                         Graph& dst) {
  // The part is built compact at once. Its indexes are what compacting a copy of this graph's
  // node list (holding only the members) would give: members below the member count keep their
  // index and the free indexes below it, in ascending order, take the remaining members from the
  // highest index down.
  const size_t k = members.size();
  std::vector<uint32_t> sorted = members;
  std::sort(sorted.begin(), sorted.end());
  std::unordered_set<uint32_t> in_part(members.begin(), members.end());
  std::vector<std::pair<uint32_t, uint32_t>> moves;
  {
    auto high = std::lower_bound(sorted.begin(), sorted.end(), static_cast<uint32_t>(k));
    auto next_high = sorted.end();
    for (uint32_t hole = 0; hole < k && next_high != high; ++hole) {
      if (in_part.count(hole)) continue;
      --next_high;
      moves.emplace_back(*next_high, hole);
    }
  }
  std::unordered_map<uint32_t, uint32_t> new_of;
  for (const auto& [from, to] : moves) new_of.emplace(from, to);
  auto remap = [&new_of](uint32_t idx) {
    auto it = new_of.find(idx);
    return it == new_of.end() ? idx : it->second;
  };

  dst.nodes_.assign(k, std::string());
  for (uint32_t x : members) {
    uint32_t nx = remap(x);
    dst.nodes_[nx] = nodes_[x];
    dst.nodes_to_idx_.Insert(dst.nodes_, nx);
    nodes_to_idx_.Erase(nodes_, nodes_[x]);
  }

  for (auto& [rule, slots] : edges_) {
    Slots& part_slots = dst.edges_.emplace(rule, Slots(k)).first->second;
    for (uint32_t x : members) {
      if (x >= slots.size() || slots[x].empty()) continue;
      AdjacencyList list = std::move(slots[x]);
      slots[x] = {};
      for (uint32_t& entry : list) {
        entry = (entry & ~kIndexMask) | (remap(Neighbor(entry)) & kIndexMask);
      }
      part_slots[remap(x)] = std::move(list);
    }
  }

  // The part's clique list is what dropping the empty positions of a list of the source's length
  // would leave: cliques below the part's clique count keep their position, and the free
  // positions below it, ascending, take the remaining cliques from the last position down.
  for (const auto& [rule, positions] : clique_positions) {
    auto it = cliques_.find(rule);
    if (it == cliques_.end() || positions.empty()) continue;
    std::vector<Clique>& list = it->second;
    const size_t count = positions.size();
    std::vector<Clique> part_list(count);
    std::vector<bool> taken(count, false);
    size_t high = count;  // positions[high..] are at or beyond count
    while (high > 0 && positions[high - 1] >= count) --high;
    for (size_t i = 0; i < high; ++i) {
      part_list[positions[i]] = std::move(list[positions[i]]);
      taken[positions[i]] = true;
    }
    size_t next = count;
    for (size_t free = 0; free < count && next > high; ++free) {
      if (taken[free]) continue;
      --next;
      part_list[free] = std::move(list[positions[next]]);
    }
    for (size_t p : positions) list[p] = Clique{};
    dst.cliques_[rule] = std::move(part_list);
  }

  for (auto git = duplicates_.begin(); git != duplicates_.end();) {
    for (uint32_t x : members) {
      auto it = git->second.find(x);
      if (it == git->second.end()) continue;
      dst.duplicates_[git->first][x] = std::move(it->second);
      git->second.erase(it);
    }
    if (git->second.empty()) {
      git = duplicates_.erase(git);
    } else {
      ++git;
    }
  }

  for (const auto& [rule, list] : dst.cliques_) dst.RefreshNodesToCliques(rule);
  dst.RewriteDuplicatesAfterOptimizeNodes(moves);
  dst.RewriteCliqueMembers(moves);
}

}  // namespace graph::cbgc

#include "graph/cbgc/graph.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/errors/errors.h"

namespace graph::cbgc {

namespace errors = platform::errors;

std::shared_ptr<Graph> Graph::New(const std::vector<Option>& options) {
  auto g = std::make_shared<Graph>(Passkey{});
  for (const auto& option : options) option(*g);
  return g;
}

Option WithTemplate(const Graph& tmpl) {
  int64_t threshold = tmpl.CompressibleEdgeThreshold();
  return [threshold](Graph& g) { g.SetCompressibleEdgeThreshold(threshold); };
}

void Graph::SetCompressibleEdgeThreshold(int64_t threshold) {
  platform::concurrency::WriterLock lock(mu_);
  compressible_edge_threshold_ = threshold;
}

int64_t Graph::CompressibleEdgeThreshold() const {
  platform::concurrency::ReaderLock lock(mu_);
  return compressible_edge_threshold_;
}

const std::string& Graph::NodeID(uint32_t idx) const {
  if (idx >= nodes_.size()) {
    throw errors::Errorf("graph node index {} is beyond the {} nodes", idx, nodes_.size());
  }
  return nodes_[idx];
}

bool Graph::IsLive(uint32_t idx) const {
  return idx < nodes_.size() && nodes_to_idx_.Find(nodes_, nodes_[idx]) != NodeIndex::kAbsent;
}

void Graph::EnsureSlots(Slots& slots) const {
  if (slots.size() < nodes_.size()) slots.resize(nodes_.size());
}

uint32_t Graph::AddNodeLocked(const std::string& id) {
  if (uint32_t idx = nodes_to_idx_.Find(nodes_, id); idx != NodeIndex::kAbsent) return idx;
  if (nodes_.size() >= kMaxNodes) {
    throw errors::Errorf("graph cannot hold more than {} nodes", kMaxNodes);
  }
  auto idx = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(id);
  nodes_to_idx_.Insert(nodes_, idx);
  for (auto& [rule, slots] : edges_) EnsureSlots(slots);
  return idx;
}

void Graph::AddNodes(const std::vector<std::string>& ids) {
  platform::concurrency::WriterLock lock(mu_);
  for (const auto& id : ids) AddNodeLocked(id);
}

void Graph::AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                    uint8_t score) {
  platform::concurrency::WriterLock lock(mu_);
  uint32_t a_idx = AddNodeLocked(a);
  uint32_t b_idx = AddNodeLocked(b);
  if (a_idx == b_idx) return;
  Slots* slots = nullptr;
  if (auto it = edges_.find(rule_id); it != edges_.end()) slots = &it->second;
  const std::unordered_map<uint32_t, uint32_t>* cliques_of = nullptr;
  if (auto it = nodes_to_cliques_.find(rule_id); it != nodes_to_cliques_.end()) {
    cliques_of = &it->second;
  }
  AddEdgeOfRule(a_idx, b_idx, rule_id, score, slots, cliques_of);
}

void Graph::AddEdgeOfRule(uint32_t a_idx, uint32_t b_idx, const std::string& rule_id, uint8_t score,
                          Slots*& slots, const std::unordered_map<uint32_t, uint32_t>* cliques_of) {
  if (slots != nullptr) {
    // An edge in either direction keeps its score and direction. Both ends list it, so the
    // shorter list tells: a node joining a large entity links to many nodes of few edges each.
    if (a_idx < slots->size() && b_idx < slots->size()) {
      const auto& la = (*slots)[a_idx];
      const auto& lb = (*slots)[b_idx];
      const bool shorter_a = la.size() <= lb.size();
      if (PackedEdgeIdx(shorter_a ? la : lb, shorter_a ? b_idx : a_idx) >= 0) return;
    }
  }
  if (cliques_of != nullptr) {
    auto ca = cliques_of->find(a_idx);
    auto cb = cliques_of->find(b_idx);
    if (ca != cliques_of->end() && cb != cliques_of->end() && ca->second == cb->second) return;
  }
  AddEdgeLocked(a_idx, b_idx, rule_id, ClampScore(score));
  if (slots == nullptr) slots = &edges_.find(rule_id)->second;
}

void Graph::AddEdges(const std::vector<EdgeSpec>& edges) {
  platform::concurrency::WriterLock lock(mu_);
  // First every end becomes a node, in the order of the edges, so that indexes come out as adding
  // the edges one by one gives them. Consecutive edges mostly share their ends (a record's hits
  // list one record under several rules): a repeated text is looked up once.
  std::vector<std::pair<uint32_t, uint32_t>> ends(edges.size());
  const std::string* last_a = nullptr;
  const std::string* last_b = nullptr;
  uint32_t last_a_idx = 0;
  uint32_t last_b_idx = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    const EdgeSpec& edge = edges[i];
    if (last_a == nullptr || (last_a != edge.a && *last_a != *edge.a)) {
      last_a = edge.a;
      last_a_idx = AddNodeLocked(*edge.a);
    }
    if (last_b == nullptr || (last_b != edge.b && *last_b != *edge.b)) {
      last_b = edge.b;
      last_b_idx = AddNodeLocked(*edge.b);
    }
    ends[i] = {last_a_idx, last_b_idx};
  }
  // Then rule by rule, each rule's edges in their order: what one edge finds (an edge it repeats,
  // a clique of its rule) depends only on the earlier edges of the same rule, so this adds what
  // the edges one by one would, with each rule's lists and clique membership looked up once.
  std::vector<std::pair<const std::string*, std::vector<uint32_t>>> by_rule;
  size_t last_rule = 0;
  for (size_t i = 0; i < edges.size(); ++i) {
    if (ends[i].first == ends[i].second) continue;
    const std::string& rule = *edges[i].rule_id;
    // Each end's hits list its rules in the same order: the rule after the last one is the
    // likely next.
    auto is_rule = [&](size_t r) {
      return r < by_rule.size() && (by_rule[r].first == &rule || *by_rule[r].first == rule);
    };
    if (!is_rule(last_rule)) {
      if (is_rule(last_rule + 1)) {
        ++last_rule;
      } else {
        last_rule = 0;
        while (last_rule < by_rule.size() && !is_rule(last_rule)) ++last_rule;
        if (last_rule == by_rule.size()) by_rule.emplace_back(&rule, std::vector<uint32_t>{});
      }
    }
    by_rule[last_rule].second.push_back(static_cast<uint32_t>(i));
  }
  std::vector<int64_t> clique_of;  // node index -> clique position under the rule, -1 for none
  for (const auto& [rule, positions] : by_rule) {
    Slots* slots = nullptr;
    if (auto it = edges_.find(*rule); it != edges_.end()) {
      slots = &it->second;
      EnsureSlots(*slots);
    }
    const std::vector<int64_t>* cliques = nullptr;
    // Membership read from the clique lists, which hold it as it is in nodes_to_cliques_ but
    // in contiguous storage.
    if (auto it = cliques_.find(*rule); it != cliques_.end() && !it->second.empty()) {
      clique_of.assign(nodes_.size(), -1);
      for (size_t p = 0; p < it->second.size(); ++p) {
        for (uint32_t member : it->second[p].nodes) {
          if (member < clique_of.size()) clique_of[member] = static_cast<int64_t>(p);
        }
      }
      cliques = &clique_of;
    }
    for (uint32_t i : positions) {
      const auto [a_idx, b_idx] = ends[i];
      if (slots != nullptr) {
        // An edge in either direction keeps its score and direction. Both ends list it, so the
        // shorter list tells: a node joining a large entity links to many nodes of few edges.
        const auto& la = (*slots)[a_idx];
        const auto& lb = (*slots)[b_idx];
        const bool shorter_a = la.size() <= lb.size();
        if (PackedEdgeIdx(shorter_a ? la : lb, shorter_a ? b_idx : a_idx) >= 0) continue;
      }
      if (cliques != nullptr && (*cliques)[a_idx] >= 0 && (*cliques)[a_idx] == (*cliques)[b_idx]) {
        continue;
      }
      if (slots == nullptr) slots = &edges_.emplace(*rule, Slots(nodes_.size())).first->second;
      const uint8_t score = ClampScore(edges[i].score);
      (*slots)[a_idx].push_back(Pack(b_idx, score, true));
      (*slots)[b_idx].push_back(Pack(a_idx, score, false));
      if (uncompressed_edges_ != -1) ++uncompressed_edges_;
    }
  }
}

void Graph::AddEdgeLocked(uint32_t a, uint32_t b, const std::string& rule_id, uint8_t score) {
  auto it = edges_.find(rule_id);
  if (it == edges_.end()) it = edges_.emplace(rule_id, Slots(nodes_.size())).first;
  Slots& slots = it->second;
  size_t needed = std::max(a, b) + size_t{1};
  if (slots.size() < needed) slots.resize(std::max(needed, nodes_.size()));
  score = ClampScore(score);
  slots[a].push_back(Pack(b, score, true));
  slots[b].push_back(Pack(a, score, false));
  if (uncompressed_edges_ != -1) ++uncompressed_edges_;
}

void Graph::AddDuplicate(const std::string& original, const std::string& duplicate,
                         const std::string& group) {
  platform::concurrency::WriterLock lock(mu_);
  uint32_t o = AddNodeLocked(original);
  uint32_t d = AddNodeLocked(duplicate);
  if (o != d) AddDuplicateLocked(o, d, group);
}

void Graph::AddDuplicateLocked(uint32_t o, uint32_t d, const std::string& group) {
  auto git = duplicates_.find(group);
  if (git == duplicates_.end()) git = duplicates_.emplace(group, DuplicateLists{}).first;
  std::vector<uint32_t>& list = git->second[o];
  for (uint32_t existing : list) {
    if (existing == d) return;
  }
  list.push_back(d);
}

std::optional<uint8_t> Graph::EdgeScore(uint32_t a, uint32_t b, const std::string& rule_id) const {
  if (auto it = edges_.find(rule_id); it != edges_.end()) {
    const Slots& slots = it->second;
    // Both copies of an edge carry its score: look in the shorter list.
    if (a < slots.size() && b < slots.size()) {
      const auto& la = slots[a];
      const auto& lb = slots[b];
      int64_t pos = la.size() <= lb.size() ? PackedEdgeIdx(la, b) : PackedEdgeIdx(lb, a);
      if (pos >= 0) return EntryScore(la.size() <= lb.size() ? la[pos] : lb[pos]);
    }
  }
  if (auto it = nodes_to_cliques_.find(rule_id); it != nodes_to_cliques_.end()) {
    auto ca = it->second.find(a);
    auto cb = it->second.find(b);
    if (ca != it->second.end() && cb != it->second.end() && ca->second == cb->second) {
      auto cit = cliques_.find(rule_id);
      if (cit != cliques_.end() && ca->second < cit->second.size()) {
        return cit->second[ca->second].score;
      }
    }
  }
  return std::nullopt;
}

void Graph::VisitEdges(const std::function<void(uint32_t, uint32_t)>& visit) const {
  for (const auto& [rule, slots] : edges_) {
    for (size_t i = 0; i < slots.size(); ++i) {
      for (uint32_t entry : slots[i]) {
        if (HasAFlag(entry)) visit(static_cast<uint32_t>(i), Neighbor(entry));
      }
    }
  }
}

EdgeList Graph::Edges() const { return EdgesN(-1); }

EdgeList Graph::EdgesN(int64_t n) const {
  EdgeList result;
  if (n == 0) return result;
  platform::concurrency::ReaderLock lock(mu_);
  // Counted first, so that the edges live in one block the list shares (one allocation rather
  // than one per edge, which for a large entity's cliques is most of the work).
  uint64_t total = 0;
  for (const auto& [rule, slots] : edges_) {
    for (const AdjacencyList& list : slots) {
      for (uint32_t entry : list) total += HasAFlag(entry) ? 1 : 0;
    }
  }
  for (const auto& [rule, list] : cliques_) {
    for (const Clique& c : list) total += uint64_t{c.nodes.size()} * (c.nodes.size() - 1) / 2;
  }
  if (n > 0) total = std::min<uint64_t>(total, static_cast<uint64_t>(n));
  if (total == 0) return result;
  auto block = std::make_shared<std::vector<Edge>>();
  block->reserve(total);
  result.reserve(total);
  // The block is never resized past its reservation, so the edges stay where they are.
  auto add = [&](const std::string& a, const std::string& b, const std::string& rule,
                 uint8_t score) {
    block->emplace_back(a, b, rule, score);
    result.emplace_back(block, &block->back());
    return result.size() >= total;
  };
  for (const auto& [rule, slots] : edges_) {
    for (size_t i = 0; i < slots.size(); ++i) {
      for (uint32_t entry : slots[i]) {
        if (!HasAFlag(entry)) continue;
        if (add(NodeID(static_cast<uint32_t>(i)), NodeID(Neighbor(entry)), rule,
                EntryScore(entry))) {
          return result;
        }
      }
    }
  }
  for (const auto& [rule, list] : cliques_) {
    for (const Clique& c : list) {
      for (size_t i = 0; i < c.nodes.size(); ++i) {
        for (size_t j = i + 1; j < c.nodes.size(); ++j) {
          if (add(NodeID(c.nodes[i]), NodeID(c.nodes[j]), rule, c.score)) return result;
        }
      }
    }
  }
  return result;
}

DuplicateMap Graph::Duplicates() const {
  platform::concurrency::ReaderLock lock(mu_);
  DuplicateMap result;
  for (const auto& [group, lists] : duplicates_) {
    auto& out = result[group];
    for (const auto& [o, list] : lists) {
      std::vector<std::string> ids;
      ids.reserve(list.size());
      for (uint32_t d : list) ids.push_back(NodeID(d));
      out.emplace(NodeID(o), std::move(ids));
    }
  }
  return result;
}

std::vector<std::string> Graph::Nodes() const {
  platform::concurrency::ReaderLock lock(mu_);
  return nodes_;
}

size_t Graph::NodeCount() const {
  platform::concurrency::ReaderLock lock(mu_);
  return nodes_.size();
}

bool Graph::HasNode(const std::string& id) const {
  platform::concurrency::ReaderLock lock(mu_);
  return nodes_to_idx_.Find(nodes_, id) != NodeIndex::kAbsent;
}

}  // namespace graph::cbgc

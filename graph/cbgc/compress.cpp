// Clique compression: groups of nodes that all link to one another under a rule are replaced by
// one clique of that rule, whose score is the truncated mean of the edges it replaces.
#include <algorithm>
#include <mutex>
#include <set>

#include "graph/cbgc/graph.h"

namespace graph::cbgc {

std::shared_ptr<graph::Graph> Graph::Compress() {
  platform::concurrency::WriterLock lock(mu_);
  if (uncompressed_edges_ == -1) {
    int64_t entries = 0;
    for (const auto& [rule, slots] : edges_) {
      for (const auto& list : slots) entries += static_cast<int64_t>(list.size());
    }
    uncompressed_edges_ = entries / 2;
  }
  if (uncompressed_edges_ >= compressible_edge_threshold_) ForceCompressLocked();
  return shared_from_this();
}

void Graph::ForceCompress() {
  platform::concurrency::WriterLock lock(mu_);
  ForceCompressLocked();
}

void Graph::ForceCompressLocked() {
  std::vector<std::string> rules;
  for (const auto& [rule, slots] : edges_) rules.push_back(rule);
  for (const auto& [rule, list] : cliques_) {
    if (!edges_.count(rule)) rules.push_back(rule);
  }
  for (const auto& rule : rules) ForceCompressRule(rule);
  uncompressed_edges_ = -1;
}

void Graph::ForceCompressRule(const std::string& rule_id) {
  std::vector<Clique> fresh = FindCliques(rule_id);
  UncompressUnknownCliques(fresh, rule_id);
  ClearCliqueEdges(rule_id);
  RefreshNodesToCliques(rule_id);
}

std::vector<uint32_t> Graph::Degrees(const std::string& rule_id) const {
  std::vector<uint32_t> degree(nodes_.size(), 0);
  if (auto it = edges_.find(rule_id); it != edges_.end()) {
    for (size_t i = 0; i < degree.size() && i < it->second.size(); ++i) {
      degree[i] = static_cast<uint32_t>(it->second[i].size());
    }
  }
  auto mit = nodes_to_cliques_.find(rule_id);
  auto cit = cliques_.find(rule_id);
  if (mit != nodes_to_cliques_.end() && cit != cliques_.end()) {
    for (const auto& [member, pos] : mit->second) {
      if (member < degree.size() && pos < cit->second.size()) {
        degree[member] += static_cast<uint32_t>(cit->second[pos].nodes.size()) - 1;
      }
    }
  }
  return degree;
}

std::vector<Clique> Graph::FindCliques(const std::string& rule_id) const {
  const size_t n = nodes_.size();
  std::vector<uint32_t> degree = Degrees(rule_id);
  // Higher degree first, then lower index: a total order.
  auto before = [&degree](uint32_t x, uint32_t y) {
    return degree[x] != degree[y] ? degree[x] > degree[y] : x < y;
  };
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  std::sort(order.begin(), order.end(), before);

  const Slots* slots = nullptr;
  if (auto it = edges_.find(rule_id); it != edges_.end()) slots = &it->second;
  const std::unordered_map<uint32_t, uint32_t>* membership = nullptr;
  const std::vector<Clique>* old_cliques = nullptr;
  if (auto it = nodes_to_cliques_.find(rule_id); it != nodes_to_cliques_.end()) {
    membership = &it->second;
  }
  if (auto it = cliques_.find(rule_id); it != cliques_.end()) old_cliques = &it->second;

  auto clique_of = [&](uint32_t x) -> const Clique* {
    if (membership == nullptr || old_cliques == nullptr) return nullptr;
    auto it = membership->find(x);
    if (it == membership->end() || it->second >= old_cliques->size()) return nullptr;
    return &(*old_cliques)[it->second];
  };

  // score_of[k] holds the score of the edge between the candidate and k (-1: none) while the
  // candidate is examined, so that testing a candidate costs its degree plus the clique's size.
  std::vector<int16_t> score_of(n, -1);
  std::vector<bool> visited(n, false);
  std::vector<Clique> result;

  for (uint32_t s : order) {
    if (visited[s]) continue;
    Clique c = Clique::New(s);
    visited[s] = true;
    std::vector<uint8_t> scores;

    std::vector<uint32_t> neighbors;
    if (const Clique* own = clique_of(s)) {
      for (uint32_t m : own->nodes) {
        if (m != s) neighbors.push_back(m);
      }
    }
    if (slots != nullptr && s < slots->size()) {
      for (uint32_t entry : (*slots)[s]) neighbors.push_back(Neighbor(entry));
    }
    std::sort(neighbors.begin(), neighbors.end(), before);

    for (uint32_t cand : neighbors) {
      if (cand >= n || visited[cand]) continue;
      std::vector<uint32_t> touched;
      if (slots != nullptr && cand < slots->size()) {
        for (uint32_t entry : (*slots)[cand]) {
          uint32_t k = Neighbor(entry);
          if (k < n) {
            score_of[k] = EntryScore(entry);
            touched.push_back(k);
          }
        }
      }
      if (const Clique* own = clique_of(cand)) {
        for (uint32_t m : own->nodes) {
          if (m != cand && m < n) {
            score_of[m] = own->score;
            touched.push_back(m);
          }
        }
      }
      std::vector<uint8_t> member_scores;
      member_scores.reserve(c.nodes.size());
      bool linked = true;
      for (uint32_t m : c.nodes) {
        if (score_of[m] < 0) {
          linked = false;
          break;
        }
        member_scores.push_back(static_cast<uint8_t>(score_of[m]));
      }
      for (uint32_t k : touched) score_of[k] = -1;
      if (!linked) continue;
      c.AddNode(cand);
      scores.insert(scores.end(), member_scores.begin(), member_scores.end());
      visited[cand] = true;
    }

    if (c.nodes.size() < 3) continue;
    uint64_t sum = 0;
    for (uint8_t score : scores) sum += score;
    c.score = static_cast<uint8_t>(sum / scores.size());
    result.push_back(std::move(c));
  }
  return result;
}

void Graph::UncompressUnknownCliques(std::vector<Clique>& fresh, const std::string& rule_id) {
  auto it = cliques_.find(rule_id);
  if (it != cliques_.end()) {
    std::vector<Clique> old = std::move(it->second);
    // Only cliques of equal hash and size can be equal: look those up instead of comparing every
    // pair. Candidates come in list order, so the same comparisons run (and sort) as in a scan.
    std::map<std::pair<int64_t, size_t>, std::vector<size_t>> by_hash;
    for (size_t i = 0; i < fresh.size(); ++i) {
      by_hash[{fresh[i].hash, fresh[i].nodes.size()}].push_back(i);
    }
    for (Clique& c : old) {
      bool known = false;
      if (auto candidates = by_hash.find({c.hash, c.nodes.size()}); candidates != by_hash.end()) {
        for (size_t i : candidates->second) {
          if (c.Equals(fresh[i])) {
            known = true;
            break;
          }
        }
      }
      if (known) continue;
      for (size_t i = 0; i < c.nodes.size(); ++i) {
        for (size_t j = i + 1; j < c.nodes.size(); ++j) {
          AddEdgeLocked(c.nodes[i], c.nodes[j], rule_id, c.score);
        }
      }
    }
  }
  if (fresh.empty()) {
    cliques_.erase(rule_id);
  } else {
    cliques_[rule_id] = std::move(fresh);
  }
}

void Graph::ClearCliqueEdges(const std::string& rule_id) {
  auto eit = edges_.find(rule_id);
  auto cit = cliques_.find(rule_id);
  if (eit == edges_.end()) return;
  Slots& slots = eit->second;
  if (cit != cliques_.end()) {
    std::unordered_map<uint32_t, size_t> member_of;
    for (size_t p = 0; p < cit->second.size(); ++p) {
      for (uint32_t m : cit->second[p].nodes) member_of[m] = p;
    }
    for (size_t p = 0; p < cit->second.size(); ++p) {
      for (uint32_t m : cit->second[p].nodes) {
        if (m >= slots.size()) continue;
        auto& list = slots[m];
        // Backwards, so that the entry moved into a freed position was already examined.
        for (size_t i = list.size(); i-- > 0;) {
          uint32_t k = Neighbor(list[i]);
          auto kit = member_of.find(k);
          if (kit == member_of.end() || kit->second != p) continue;
          DeleteIndex(list, i);
          if (k < slots.size()) DeleteIndex(slots[k], PackedEdgeIdx(slots[k], m));
        }
      }
    }
  }
  for (const auto& list : slots) {
    if (!list.empty()) return;
  }
  edges_.erase(eit);
}

void Graph::RefreshNodesToCliques(const std::string& rule_id) {
  std::unordered_map<uint32_t, uint32_t> membership;
  if (auto it = cliques_.find(rule_id); it != cliques_.end()) {
    for (size_t p = 0; p < it->second.size(); ++p) {
      for (uint32_t m : it->second[p].nodes) membership[m] = static_cast<uint32_t>(p);
    }
  }
  nodes_to_cliques_[rule_id] = std::move(membership);
}

void Graph::OptimizeRuleCliques(const std::string& rule_id) {
  auto it = cliques_.find(rule_id);
  if (it == cliques_.end()) return;
  std::vector<Clique>& list = it->second;
  bool dissolved = false;
  size_t p = 0;
  while (p < list.size()) {
    if (list[p].nodes.size() > 2) {
      ++p;
      continue;
    }
    // Too small to be a clique: its pairs become explicit edges.
    Clique c = std::move(list[p]);
    for (size_t i = 0; i < c.nodes.size(); ++i) {
      for (size_t j = i + 1; j < c.nodes.size(); ++j) {
        AddEdgeLocked(c.nodes[i], c.nodes[j], rule_id, c.score);
      }
    }
    if (p + 1 != list.size()) list[p] = std::move(list.back());
    list.pop_back();
    dissolved = true;
  }
  if (!dissolved) return;
  if (list.empty()) {
    cliques_.erase(it);
    nodes_to_cliques_.erase(rule_id);
    return;
  }
  RefreshNodesToCliques(rule_id);
}

void Graph::OptimizeAllRuleCliques() {
  std::vector<std::string> rules;
  for (const auto& [rule, list] : cliques_) rules.push_back(rule);
  for (const auto& rule : rules) OptimizeRuleCliques(rule);
}

bool Graph::HasCliques() const {
  platform::concurrency::ReaderLock lock(mu_);
  for (const auto& [rule, list] : cliques_) {
    if (!list.empty()) return true;
  }
  return false;
}

std::map<std::string, int64_t> Graph::CliqueCount() const {
  platform::concurrency::ReaderLock lock(mu_);
  std::map<std::string, int64_t> result;
  for (const auto& [rule, list] : cliques_) result[rule] = static_cast<int64_t>(list.size());
  return result;
}

std::map<std::string, std::vector<std::vector<std::string>>> Graph::Cliques() const {
  platform::concurrency::ReaderLock lock(mu_);
  std::map<std::string, std::vector<std::vector<std::string>>> result;
  for (const auto& [rule, list] : cliques_) {
    auto& out = result[rule];
    for (const Clique& c : list) {
      std::vector<std::string> ids;
      ids.reserve(c.nodes.size());
      for (uint32_t m : c.nodes) ids.push_back(NodeID(m));
      out.push_back(std::move(ids));
    }
  }
  return result;
}

}  // namespace graph::cbgc

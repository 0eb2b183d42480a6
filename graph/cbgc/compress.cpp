// Clique compression: groups of nodes that all link to one another under a rule are replaced by
// one clique of that rule, whose score is the truncated mean of the edges it replaces.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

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
  if (GrowOnlyClique(rule_id)) return;
  std::vector<Clique> fresh = FindCliques(rule_id);
  const std::vector<int64_t> fresh_of = FreshCliqueOf(fresh);
  std::vector<int64_t> old_of(fresh_of.size(), -1);
  if (auto it = cliques_.find(rule_id); it != cliques_.end()) {
    for (size_t p = 0; p < it->second.size(); ++p) {
      for (uint32_t m : it->second[p].nodes) {
        if (m < old_of.size()) old_of[m] = static_cast<int64_t>(p);
      }
    }
  }
  UncompressUnknownCliques(fresh, rule_id, fresh_of);
  ClearCliqueEdges(rule_id, fresh_of);
  UpdateNodesToCliques(rule_id, old_of, fresh_of);
}

bool Graph::GrowOnlyClique(const std::string& rule_id) {
  auto cit = cliques_.find(rule_id);
  if (cit == cliques_.end() || cit->second.size() != 1) return false;
  auto eit = edges_.find(rule_id);
  if (eit == edges_.end()) return false;
  const Clique& old = cit->second.front();
  const size_t n = nodes_.size();
  Slots& slots = eit->second;
  if (old.nodes.size() < 3 || slots.size() > n) return false;
  // 1: a member of the old clique, 2: a joining node (one with explicit edges of the rule).
  std::vector<uint8_t> role(n, 0);
  for (uint32_t m : old.nodes) {
    if (m >= n || role[m] != 0) return false;
    role[m] = 1;
  }
  std::vector<uint32_t> joining;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].empty() || role[i] == 1) continue;
    role[i] = 2;
    joining.push_back(static_cast<uint32_t>(i));
  }
  if (joining.empty()) return false;
  // Each joining node must link to every other node of the clique to be: no self-links and at
  // most one edge per pair, so a list of that length within the clique to be covers it all.
  const size_t size = old.nodes.size() + joining.size();
  uint64_t sum = 0;
  for (uint32_t x : joining) {
    const AdjacencyList& list = slots[x];
    if (list.size() != size - 1) return false;
    for (uint32_t entry : list) {
      const uint32_t k = Neighbor(entry);
      if (k >= n || role[k] == 0) return false;
      // An edge between two joining nodes is listed at both: counted at its lower end.
      if (role[k] == 1 || k > x) sum += EntryScore(entry);
    }
  }
  // The clique search would find one clique: every node of it has the same degree and the rest
  // of the nodes none, so it starts at the lowest index and takes the others in index order;
  // pairs of old members count with the old clique's score.
  const uint64_t old_pairs = uint64_t{old.nodes.size()} * (old.nodes.size() - 1) / 2;
  sum += old_pairs * old.score;
  Clique fresh;
  fresh.nodes.reserve(size);
  for (size_t i = 0; i < n; ++i) {
    if (role[i] == 0) continue;
    fresh.nodes.push_back(static_cast<uint32_t>(i));
    fresh.hash += static_cast<int64_t>(i);
  }
  fresh.score = static_cast<uint8_t>(sum / (uint64_t{size} * (size - 1) / 2));
  // Every explicit edge of the rule now lies inside the clique: the lists are cleared as the
  // clearing of implied edges leaves them, and the rule's lists go.
  for (uint32_t m : fresh.nodes) {
    if (m >= slots.size()) continue;
    AdjacencyList& list = slots[m];
    if (list.empty()) continue;
    list.clear();
    if (list.capacity() >= 4) AdjacencyList().swap(list);
  }
  edges_.erase(eit);
  cit->second.front() = std::move(fresh);
  std::unordered_map<uint32_t, uint32_t>& membership = nodes_to_cliques_[rule_id];
  for (uint32_t x : joining) membership.insert_or_assign(x, 0);
  return true;
}

void Graph::UpdateNodesToCliques(const std::string& rule_id, const std::vector<int64_t>& old_of,
                                 const std::vector<int64_t>& fresh_of) {
  // Between operations the membership map says what old_of says: only the nodes whose clique
  // changed are touched (a clique that gains one node costs one entry).
  std::unordered_map<uint32_t, uint32_t>& membership = nodes_to_cliques_[rule_id];
  for (size_t m = 0; m < fresh_of.size(); ++m) {
    if (fresh_of[m] == old_of[m]) continue;
    const auto idx = static_cast<uint32_t>(m);
    if (fresh_of[m] < 0) {
      membership.erase(idx);
    } else {
      membership.insert_or_assign(idx, static_cast<uint32_t>(fresh_of[m]));
    }
  }
}

std::vector<uint32_t> Graph::Degrees(const std::string& rule_id) const {
  std::vector<uint32_t> degree(nodes_.size(), 0);
  if (auto it = edges_.find(rule_id); it != edges_.end()) {
    for (size_t i = 0; i < degree.size() && i < it->second.size(); ++i) {
      degree[i] = static_cast<uint32_t>(it->second[i].size());
    }
  }
  // Clique membership from the clique lists (contiguous, unlike the membership map).
  if (auto cit = cliques_.find(rule_id); cit != cliques_.end()) {
    for (const Clique& c : cit->second) {
      for (uint32_t member : c.nodes) {
        if (member < degree.size()) degree[member] += static_cast<uint32_t>(c.nodes.size()) - 1;
      }
    }
  }
  return degree;
}

namespace {

// The node indexes in degree order: higher degree first, then lower index (a total order). A
// counting sort: degrees are bounded by the adjacency entries and clique members of the rule.
std::vector<uint32_t> DegreeOrder(const std::vector<uint32_t>& degree) {
  const size_t n = degree.size();
  std::vector<uint32_t> order(n);
  uint32_t max_degree = 0;
  for (uint32_t d : degree) max_degree = std::max(max_degree, d);
  if (max_degree > 4 * n + 64) {
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    std::sort(order.begin(), order.end(), [&degree](uint32_t x, uint32_t y) {
      return degree[x] != degree[y] ? degree[x] > degree[y] : x < y;
    });
    return order;
  }
  // start[k]: the first position of degree max_degree - k.
  std::vector<uint32_t> start(size_t{max_degree} + 2, 0);
  for (uint32_t d : degree) ++start[max_degree - d + 1];
  for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
  for (size_t i = 0; i < n; ++i) order[start[max_degree - degree[i]]++] = static_cast<uint32_t>(i);
  return order;
}

}  // namespace

std::vector<Clique> Graph::FindCliques(const std::string& rule_id) const {
  const size_t n = nodes_.size();
  std::vector<uint32_t> degree = Degrees(rule_id);
  const std::vector<uint32_t> order = DegreeOrder(degree);
  // rank[x]: x's position in order.
  std::vector<uint32_t> rank(n);
  for (size_t i = 0; i < n; ++i) rank[order[i]] = static_cast<uint32_t>(i);
  // Byte flags rather than std::vector<bool>: read and written once per node and candidate.
  std::vector<uint8_t> is_neighbor(n, 0);

  const Slots* slots = nullptr;
  if (auto it = edges_.find(rule_id); it != edges_.end()) slots = &it->second;
  auto explicit_list = [slots](uint32_t x) -> const AdjacencyList* {
    return slots != nullptr && x < slots->size() ? &(*slots)[x] : nullptr;
  };
  const std::vector<Clique>* old_cliques = nullptr;
  if (auto it = cliques_.find(rule_id); it != cliques_.end()) old_cliques = &it->second;
  // The position of each node's clique before this compression, kNone for none.
  constexpr int64_t kNone = -1;
  std::vector<int64_t> old_of(n, kNone);
  if (old_cliques != nullptr) {
    for (size_t p = 0; p < old_cliques->size(); ++p) {
      for (uint32_t member : (*old_cliques)[p].nodes) {
        if (member < n) old_of[member] = static_cast<int64_t>(p);
      }
    }
  }

  // score_of[k] holds the score of the explicit edge between the candidate and k (-1: none)
  // while the candidate is examined. Members of the candidate's own old clique are linked to it
  // by that clique's score, so a candidate costs its explicit degree plus the members of the
  // growing clique that are outside its old clique: a clique that gains a node is found again in
  // time linear in its size.
  std::vector<int16_t> score_of(n, -1);
  std::vector<uint8_t> visited(n, 0);
  std::vector<Clique> result;
  // The members of the clique being grown, grouped by their old clique (the mean score needs
  // only sum and count). Few groups: a member's group is found by a look along the list.
  struct Group {
    int64_t old = kNone;
    std::vector<uint32_t> members;
  };
  std::vector<Group> groups;
  auto add_to_group = [&groups](int64_t old, uint32_t member) {
    for (Group& g : groups) {
      if (g.old == old) {
        g.members.push_back(member);
        return;
      }
    }
    groups.push_back(Group{.old = old, .members = {member}});
  };
  std::vector<uint32_t> neighbors;

  for (uint32_t s : order) {
    if (visited[s] != 0) continue;
    Clique c = Clique::New(s);
    visited[s] = 1;
    groups.clear();
    add_to_group(old_of[s], s);
    uint64_t sum = 0;
    uint64_t count = 0;

    const std::vector<uint32_t>* own_members =
        old_of[s] != kNone ? &(*old_cliques)[old_of[s]].nodes : nullptr;
    const AdjacencyList* own_edges = explicit_list(s);
    // Old clique members but s itself, and explicit neighbors (the invariants keep the two apart).
    const size_t expected = (own_members != nullptr ? own_members->size() - 1 : 0) +
                            (own_edges != nullptr ? own_edges->size() : 0);
    neighbors.clear();
    if (expected * 8 < n) {
      if (own_members != nullptr) {
        for (uint32_t m : *own_members) {
          if (m != s) neighbors.push_back(m);
        }
      }
      if (own_edges != nullptr) {
        for (uint32_t entry : *own_edges) neighbors.push_back(Neighbor(entry));
      }
      std::sort(neighbors.begin(), neighbors.end(),
                [&rank](uint32_t x, uint32_t y) { return rank[x] < rank[y]; });
    } else {
      // Many neighbors (a node of a large clique): pick them out of the order instead of sorting.
      size_t marked = 0;
      auto mark = [&](uint32_t k) {
        if (k < n && k != s && is_neighbor[k] == 0) {
          is_neighbor[k] = 1;
          ++marked;
        }
      };
      if (own_members != nullptr) {
        for (uint32_t m : *own_members) mark(m);
      }
      if (own_edges != nullptr) {
        for (uint32_t entry : *own_edges) mark(Neighbor(entry));
      }
      neighbors.reserve(marked);
      for (uint32_t k : order) {
        if (is_neighbor[k] == 0) continue;
        is_neighbor[k] = 0;
        neighbors.push_back(k);
      }
    }

    for (uint32_t cand : neighbors) {
      if (cand >= n || visited[cand] != 0) continue;
      const AdjacencyList* cand_edges = explicit_list(cand);
      if (cand_edges != nullptr) {
        for (uint32_t entry : *cand_edges) {
          uint32_t k = Neighbor(entry);
          if (k < n) score_of[k] = EntryScore(entry);
        }
      }
      const int64_t own = old_of[cand];
      bool linked = true;
      uint64_t cand_sum = 0;
      uint64_t cand_count = 0;
      for (const Group& g : groups) {
        if (g.old != kNone && g.old == own) {
          cand_sum += g.members.size() * uint64_t{(*old_cliques)[own].score};
          cand_count += g.members.size();
          continue;
        }
        for (uint32_t m : g.members) {
          if (score_of[m] < 0) {
            linked = false;
            break;
          }
          cand_sum += static_cast<uint64_t>(score_of[m]);
          ++cand_count;
        }
        if (!linked) break;
      }
      if (cand_edges != nullptr) {
        for (uint32_t entry : *cand_edges) {
          uint32_t k = Neighbor(entry);
          if (k < n) score_of[k] = -1;
        }
      }
      if (!linked) continue;
      c.AddNode(cand);
      add_to_group(own, cand);
      sum += cand_sum;
      count += cand_count;
      visited[cand] = 1;
    }

    if (c.nodes.size() < 3) continue;
    c.score = static_cast<uint8_t>(sum / count);
    result.push_back(std::move(c));
  }
  return result;
}

std::vector<int64_t> Graph::FreshCliqueOf(const std::vector<Clique>& fresh) const {
  std::vector<int64_t> of(nodes_.size(), -1);
  for (size_t p = 0; p < fresh.size(); ++p) {
    for (uint32_t m : fresh[p].nodes) {
      if (m < of.size()) of[m] = static_cast<int64_t>(p);
    }
  }
  return of;
}

void Graph::UncompressUnknownCliques(std::vector<Clique>& fresh, const std::string& rule_id,
                                     const std::vector<int64_t>& fresh_of) {
  auto it = cliques_.find(rule_id);
  if (it != cliques_.end()) {
    std::vector<Clique> old = std::move(it->second);
    // Only cliques of equal hash and size can be equal: look those up instead of comparing every
    // pair.
    std::map<std::pair<int64_t, size_t>, std::vector<size_t>> by_hash;
    for (size_t i = 0; i < fresh.size(); ++i) {
      by_hash[{fresh[i].hash, fresh[i].nodes.size()}].push_back(i);
    }
    auto same_fresh = [&fresh_of](uint32_t a, uint32_t b) {
      return a < fresh_of.size() && b < fresh_of.size() && fresh_of[a] >= 0 &&
             fresh_of[a] == fresh_of[b];
    };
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
      if (known || c.nodes.empty()) continue;
      // A pair inside one fresh clique stays implied by it: its explicit edge would only be
      // cleared again. An old clique wholly inside a fresh one (it grew) adds nothing.
      bool inside_one = true;
      for (uint32_t m : c.nodes) inside_one = inside_one && same_fresh(c.nodes.front(), m);
      if (inside_one) continue;
      for (size_t i = 0; i < c.nodes.size(); ++i) {
        for (size_t j = i + 1; j < c.nodes.size(); ++j) {
          if (same_fresh(c.nodes[i], c.nodes[j])) continue;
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

void Graph::ClearCliqueEdges(const std::string& rule_id, const std::vector<int64_t>& fresh_of) {
  auto eit = edges_.find(rule_id);
  if (eit == edges_.end()) return;
  Slots& slots = eit->second;
  // Each end drops its own entry of an edge between two members of one clique, in one pass over
  // the members' lists; the order of what stays is free (compression's own).
  for (size_t m = 0; m < slots.size() && m < fresh_of.size(); ++m) {
    if (fresh_of[m] < 0) continue;
    AdjacencyList& list = slots[m];
    const int64_t p = fresh_of[m];
    auto kept = std::remove_if(list.begin(), list.end(), [&](uint32_t entry) {
      uint32_t k = Neighbor(entry);
      return k < fresh_of.size() && fresh_of[k] == p;
    });
    if (kept == list.end()) continue;
    list.erase(kept, list.end());
    // Lists that shrank far below their storage move to storage of their exact size.
    if (list.size() < list.capacity() / 4) AdjacencyList(list.begin(), list.end()).swap(list);
  }
  for (const auto& list : slots) {
    if (!list.empty()) return;
  }
  edges_.erase(eit);
}

void Graph::RefreshNodesToCliques(const std::string& rule_id) {
  std::unordered_map<uint32_t, uint32_t>& membership = nodes_to_cliques_[rule_id];
  auto it = cliques_.find(rule_id);
  if (it == cliques_.end() || it->second.empty()) {
    membership.clear();
    return;
  }
  const std::vector<Clique>& list = it->second;
  // Most members keep their clique from one compression to the next: the map is updated in place
  // rather than built anew, so that only members that come or go cost an allocation. A node listed
  // in two cliques maps to the later one.
  size_t bound = nodes_.size();
  for (const Clique& c : list) {
    for (uint32_t m : c.nodes) bound = std::max(bound, size_t{m} + 1);
  }
  std::vector<bool> member(bound, false);
  size_t members = 0;
  for (const Clique& c : list) {
    for (uint32_t m : c.nodes) member[m] = true;
    members += c.nodes.size();
  }
  std::erase_if(membership, [&member](const auto& entry) {
    return entry.first >= member.size() || !member[entry.first];
  });
  membership.reserve(members);
  for (size_t p = 0; p < list.size(); ++p) {
    for (uint32_t m : list[p].nodes) membership.insert_or_assign(m, static_cast<uint32_t>(p));
  }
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

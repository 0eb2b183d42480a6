// Removal of nodes and edges, promotion of duplicates, and compaction of node indexes.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "graph/cbgc/graph.h"

namespace graph::cbgc {

// Deletes nodes, or the links between two nodes, while keeping edges, cliques, clique membership
// and duplicate lists consistent, since these refer to nodes by index. RemoveNodes and RemoveEdges
// take the writer lock, and the helpers work under it. For a removed node the duplicate step runs
// first, because it hands edges and clique places to a successor; what is left on the node is then
// deleted and counted. Holes in nodes_ stay until the whole batch is done, so indexes hold steady
// during removal. OptimizeNodes then fills the holes and passes its list of moves to the code that
// renumbers the other structures.
RemoveNodesResult Graph::RemoveNodes(const RulesPerGroup& rules_per_group,
                                     const std::vector<std::string>& ids) {
  platform::concurrency::WriterLock lock(mu_);
  RemoveNodesResult result;
  // Marked for the whole batch before anything is removed, so that a node due to go later in the
  // batch is not picked as a successor.
  std::vector<bool> removable(nodes_.size(), false);
  for (const auto& id : ids) {
    if (uint32_t x = nodes_to_idx_.Find(nodes_, id); x != NodeIndex::kAbsent) removable[x] = true;
  }
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> promotions;
  for (const auto& id : ids) {
    const uint32_t x = nodes_to_idx_.Find(nodes_, id);
    // Covers unknown IDs and repeats alike: the first occurrence erases the ID from the table, so
    // a second one is not found and is not counted again.
    if (x == NodeIndex::kAbsent) continue;
    nodes_to_idx_.Erase(nodes_, id);
    result.removed_edges += RemoveNodeDuplicates(x, removable, rules_per_group, promotions);
    result.removed_edges += RemoveNodeEdges(x);
    result.removed_edges += RemoveNodeCliqueEdges(x);
    ++result.removed_nodes;
  }
  if (result.removed_nodes == 0) return result;
  // Indexes become names here because OptimizeNodes renumbers nodes_ afterwards; until then the
  // strings of removed nodes are still in their places.
  for (const auto& [group, x, s] : promotions) {
    result.duplicate_rewrites[group][nodes_[x]] = nodes_[s];
  }
  OptimizeAllRuleCliques();
  OptimizeNodes();
  return result;
}

// Takes x out of the duplicate groups, both as an original with its own list and as an entry in
// other lists. Returns only the links lost between x and a successor; transferred links are not
// counted. Must run before x's edges and clique places are deleted, since the rewrites read them.
int64_t Graph::RemoveNodeDuplicates(
    uint32_t x, const std::vector<bool>& removable, const RulesPerGroup& rules_per_group,
    std::vector<std::tuple<std::string, uint32_t, uint32_t>>& promotions) {
  int64_t dropped = 0;
  for (auto git = duplicates_.begin(); git != duplicates_.end();) {
    const std::string& group = git->first;
    DuplicateLists& lists = git->second;
    if (auto oit = lists.find(x); oit != lists.end()) {
      // The list is moved out and its entry erased first, because lists[s] below may insert into
      // the same map.
      std::vector<uint32_t> list = std::move(oit->second);
      lists.erase(oit);
      // The first duplicate that stays becomes the successor. With x = 3, list [5, 7, 9] and 5
      // also being removed, 7 is chosen and takes over [5, 9]; 5 drops out when its own turn
      // comes. If no duplicate stays, the list is simply discarded.
      auto sit = std::find_if(list.begin(), list.end(),
                              [&](uint32_t d) { return d >= removable.size() || !removable[d]; });
      if (sit != list.end()) {
        uint32_t s = *sit;
        list.erase(sit);
        if (!list.empty()) {
          // The successor keeps its own duplicates; the taken-over ones follow them.
          std::vector<uint32_t>& own = lists[s];
          for (uint32_t d : list) {
            if (d != s && std::find(own.begin(), own.end(), d) == own.end()) own.push_back(d);
          }
        }
        // Links move only under the rules given for this group; those under other rules stay on x
        // and are deleted by RemoveNodeEdges and RemoveNodeCliqueEdges.
        if (auto rit = rules_per_group.find(group); rit != rules_per_group.end()) {
          for (const auto& rule : rit->second) dropped += RewriteEdges(x, s, rule);
          for (const auto& rule : rit->second) dropped += RewriteCliques(x, s, rule);
        }
        promotions.emplace_back(group, x, s);
      }
    }
    for (auto oit = lists.begin(); oit != lists.end();) {
      // A list is erased only if taking x out emptied it, so an original is not kept without
      // duplicates.
      if (DeleteDuplicate(lists, oit->first, x) && oit->second.empty()) {
        oit = lists.erase(oit);
      } else {
        ++oit;
      }
    }
    if (lists.empty()) {
      git = duplicates_.erase(git);
    } else {
      ++git;
    }
  }
  return dropped;
}

// Returns whether d was in o's list. An emptied list is left in the map for the caller to erase,
// as the caller is iterating over it.
bool Graph::DeleteDuplicate(DuplicateLists& lists, uint32_t o, uint32_t d) {
  auto it = lists.find(o);
  if (it == lists.end()) return false;
  int64_t pos = PackedEdgeIdx(it->second, d);  // duplicate lists hold plain indexes
  if (pos < 0) return false;
  DeleteIndex(it->second, static_cast<size_t>(pos));
  return true;
}

int64_t Graph::RemoveNodeEdges(uint32_t x) {
  int64_t count = 0;
  for (auto& [rule, slots] : edges_) {
    if (x >= slots.size() || slots[x].empty()) continue;
    AdjacencyList list = std::move(slots[x]);
    slots[x] = {};
    // An edge is stored in the lists of both ends, so x's entry in the neighbour's list must go
    // too. The edge is counted once, from x's side.
    for (uint32_t entry : list) {
      uint32_t k = Neighbor(entry);
      if (k < slots.size()) DeleteIndex(slots[k], PackedEdgeIdx(slots[k], x));
    }
    count += static_cast<int64_t>(list.size());
  }
  return count;
}

int64_t Graph::RemoveNodeCliqueEdges(uint32_t x) {
  int64_t count = 0;
  for (auto& [rule, membership] : nodes_to_cliques_) {
    auto it = membership.find(x);
    if (it == membership.end()) continue;
    uint32_t pos = it->second;
    membership.erase(it);
    auto cit = cliques_.find(rule);
    if (cit == cliques_.end() || pos >= cit->second.size()) continue;
    Clique& c = cit->second[pos];
    // Clique links are implied, not stored: in a clique of 4 members, x has 3 links. The size must
    // be read before x is taken out.
    if (!c.nodes.empty()) count += static_cast<int64_t>(c.nodes.size()) - 1;
    c.RemoveNode(x);
  }
  return count;
}

int64_t Graph::RemoveEdges(const std::string& a, const std::string& b) {
  platform::concurrency::WriterLock lock(mu_);
  const uint32_t a_idx = nodes_to_idx_.Find(nodes_, a);
  const uint32_t b_idx = nodes_to_idx_.Find(nodes_, b);
  if (a_idx == NodeIndex::kAbsent || b_idx == NodeIndex::kAbsent) return 0;
  if (a_idx == b_idx) return 0;
  return RemoveEdgesLocked(a_idx, b_idx);
}

// Unlinks a and b under each rule that joins them, whether by an explicit edge or a shared clique,
// and counts one per rule link. The caller must hold the writer lock.
int64_t Graph::RemoveEdgesLocked(uint32_t a, uint32_t b) {
  int64_t count = 0;
  for (auto& [rule, slots] : edges_) {
    if (a >= slots.size() || b >= slots.size()) continue;
    int64_t pos = PackedEdgeIdx(slots[a], b);
    if (pos < 0) continue;
    DeleteIndex(slots[a], static_cast<size_t>(pos));
    DeleteIndex(slots[b], PackedEdgeIdx(slots[b], a));
    ++count;
  }
  std::vector<std::string> split_rules;
  for (auto& [rule, membership] : nodes_to_cliques_) {
    auto ca = membership.find(a);
    auto cb = membership.find(b);
    if (ca == membership.end() || cb == membership.end() || ca->second != cb->second) continue;
    auto cit = cliques_.find(rule);
    if (cit == cliques_.end() || ca->second >= cit->second.size()) continue;
    Clique& c = cit->second[ca->second];
    // b leaves the clique and keeps its links to the other members as explicit edges.
    c.RemoveNode(b);
    membership.erase(cb);
    // In a clique {a, b, c, d}, b ends up with explicit edges to c and d at the clique's score,
    // and only the link a-b is lost. b is already out of c.nodes, so it is not linked to itself.
    for (uint32_t m : c.nodes) {
      if (m != a) AddEdgeLocked(m, b, rule, c.score);
    }
    split_rules.push_back(rule);
    ++count;
  }
  // Done after the loop so that work on the cliques cannot disturb the iteration over
  // nodes_to_cliques_.
  for (const auto& rule : split_rules) OptimizeRuleCliques(rule);
  return count;
}

// Hands the explicit edges of one rule over from one node to another. With from = 2 linked to 5, 7
// and 8, and to = 5 linked to 2 and 7, the edge 2-5 is dropped, 7 loses its entry for 2, and 8's
// entry for 2 becomes 5. The result is 1: merged edges such as 2-7 are not counted.
int64_t Graph::RewriteEdges(uint32_t from, uint32_t to, const std::string& rule_id) {
  auto it = edges_.find(rule_id);
  if (it == edges_.end()) return 0;
  Slots& slots = it->second;
  if (from >= slots.size() || slots[from].empty()) return 0;
  EnsureSlots(slots);
  // Any resize has to happen before target is bound below, as it could move the lists.
  if (to >= slots.size()) slots.resize(to + size_t{1});
  AdjacencyList moved = std::move(slots[from]);
  slots[from] = {};
  int64_t dropped = 0;
  // An edge between the two would become a link from the successor to itself: it goes.
  if (int64_t pos = PackedEdgeIdx(moved, to); pos >= 0) {
    DeleteIndex(moved, static_cast<size_t>(pos));
    DeleteIndex(slots[to], PackedEdgeIdx(slots[to], from));
    ++dropped;
  }
  // Neighbours the successor already links to under the rule, by an edge or a shared clique,
  // keep that link.
  AdjacencyList& target = slots[to];
  std::unordered_set<uint32_t> linked;
  for (uint32_t entry : target) linked.insert(Neighbor(entry));
  if (auto mit = nodes_to_cliques_.find(rule_id); mit != nodes_to_cliques_.end()) {
    if (auto own = mit->second.find(to); own != mit->second.end()) {
      for (const auto& [member, pos] : mit->second) {
        if (pos == own->second && member != to) linked.insert(member);
      }
    }
  }
  std::unordered_set<uint32_t> skipped;
  for (uint32_t entry : moved) {
    uint32_t k = Neighbor(entry);
    if (linked.count(k)) {
      skipped.insert(k);
    } else {
      target.push_back(entry);
    }
  }
  for (uint32_t entry : moved) {
    uint32_t k = Neighbor(entry);
    if (k >= slots.size()) continue;
    auto& list = slots[k];
    int64_t pos = PackedEdgeIdx(list, from);
    if (pos < 0) continue;
    if (skipped.count(k)) {
      DeleteIndex(list, static_cast<size_t>(pos));
    } else {
      // Only the index bits change; the other bits packed into the entry are kept.
      list[pos] = (list[pos] & ~kIndexMask) | (to & kIndexMask);
    }
  }
  return dropped;
}

// Gives from's clique place under one rule to to. The result is 1 only if both were in the same
// clique, where their implied link disappears. Runs after RewriteEdges for the group's rules, so
// edges just handed over are also checked against the clique.
int64_t Graph::RewriteCliques(uint32_t from, uint32_t to, const std::string& rule_id) {
  auto mit = nodes_to_cliques_.find(rule_id);
  if (mit == nodes_to_cliques_.end()) return 0;
  auto& membership = mit->second;
  auto fit = membership.find(from);
  if (fit == membership.end()) return 0;
  uint32_t pos = fit->second;
  // With the membership gone, RemoveNodeCliqueEdges later finds nothing for this rule and does not
  // count these links as removed.
  membership.erase(fit);
  auto cit = cliques_.find(rule_id);
  if (cit == cliques_.end() || pos >= cit->second.size()) return 0;
  Clique& c = cit->second[pos];
  c.RemoveNode(from);
  auto tit = membership.find(to);
  if (tit == membership.end()) {
    // The successor joins; its own explicit edges to the members are implied from now on.
    if (auto eit = edges_.find(rule_id); eit != edges_.end()) {
      Slots& slots = eit->second;
      for (uint32_t m : c.nodes) {
        if (to >= slots.size() || m >= slots.size()) continue;
        int64_t p = PackedEdgeIdx(slots[to], m);
        if (p < 0) continue;
        DeleteIndex(slots[to], static_cast<size_t>(p));
        DeleteIndex(slots[m], PackedEdgeIdx(slots[m], to));
      }
    }
    c.AddNode(to);
    membership[to] = pos;
    return 0;
  }
  // Already a member: only the implied link between the two is lost.
  if (tit->second == pos) return 1;
  // A member of another clique of the rule (a node is in one clique per rule): it keeps that one
  // and takes the links to this clique's members as explicit edges.
  for (uint32_t m : c.nodes) {
    // Pairs that already have a link keep it, so no second one is added.
    if (!EdgeScore(m, to, rule_id)) AddEdgeLocked(m, to, rule_id, c.score);
  }
  return 0;
}

// Closes the holes in nodes_ by moving live nodes from the end into them. For A, B, C, D, E with B
// and D removed, E moves from 4 to 1, C stays at 2, and the result is A, E, C with the single move
// (4, 1). Sources fall while targets rise and stay below them, so no index is both a source and a
// target.
void Graph::OptimizeNodes() {
  std::vector<std::string> compact;
  compact.reserve(nodes_to_idx_.size());
  std::vector<std::pair<uint32_t, uint32_t>> moves;
  if (!nodes_.empty()) {
    uint32_t current = 0;
    auto last = static_cast<uint32_t>(nodes_.size() - 1);
    while (last >= current) {
      if (IsLive(current)) {
        compact.push_back(nodes_[current]);
      } else {
        // Fill the hole with the live node of the highest index not yet moved.
        while (last > current && !IsLive(last)) --last;
        if (last == current) break;
        compact.push_back(nodes_[last]);
        moves.emplace_back(last, current);
        // Cannot wrap below zero, since last is greater than current here.
        --last;
      }
      ++current;
    }
  }
  nodes_ = std::move(compact);
  // The table names the IDs by their place in the list: it is made again for the new places.
  nodes_to_idx_.Rebuild(nodes_);
  ApplyMoves(moves);
}

// Expects targets to be holes whose lists are already empty, because the moved lists overwrite
// them.
void Graph::ApplyMoves(const std::vector<std::pair<uint32_t, uint32_t>>& moves) {
  if (moves.empty()) return;
  // Edges: a moved node's lists go to its new slot; its neighbours' entries follow it.
  for (auto& [rule, slots] : edges_) {
    for (const auto& [from, to] : moves) {
      if (from >= slots.size() || slots[from].empty()) continue;
      if (to >= slots.size()) slots.resize(to + size_t{1});
      slots[to] = std::move(slots[from]);
      slots[from] = {};
      // Also works when both ends move. For edge 9-8 with moves (9, 1) and (8, 2), the first move
      // turns 8's entry for 9 into 1, so the second finds its neighbour at slot 1 and rewrites 8
      // to 2 there.
      for (uint32_t entry : slots[to]) {
        uint32_t k = Neighbor(entry);
        if (k >= slots.size()) continue;
        auto& list = slots[k];
        int64_t pos = PackedEdgeIdx(list, from);
        if (pos >= 0) list[pos] = (list[pos] & ~kIndexMask) | (to & kIndexMask);
      }
    }
  }
  RewriteDuplicatesAfterOptimizeNodes(moves);
  RewriteCliqueMembers(moves);
}

void Graph::RewriteDuplicatesAfterOptimizeNodes(
    const std::vector<std::pair<uint32_t, uint32_t>>& moves) {
  std::unordered_map<uint32_t, size_t> move_of;  // source index -> position in moves
  for (size_t i = 0; i < moves.size(); ++i) move_of.emplace(moves[i].first, i);
  for (auto& [group, lists] : duplicates_) {
    for (const auto& [from, to] : moves) {
      auto it = lists.find(from);
      if (it == lists.end()) continue;
      std::vector<uint32_t> list = std::move(it->second);
      lists.erase(it);
      // The key is free, as the removed node that held this index lost its list in
      // RemoveNodeDuplicates.
      lists[to] = std::move(list);
    }
    for (auto& [original, list] : lists) {
      std::vector<size_t> relevant;
      for (uint32_t d : list) {
        if (auto mit = move_of.find(d); mit != move_of.end()) relevant.push_back(mit->second);
      }
      if (relevant.empty()) continue;
      // Move by move: the moved duplicate leaves its position (the last one takes it) and
      // comes back at the end under its new index.
      std::sort(relevant.begin(), relevant.end());
      // The list [9, 4, 8] with moves (9, 1) and (8, 2) becomes [8, 4, 1] and then [1, 4, 2]. The
      // resulting order matters, because promotion picks the first duplicate that stays.
      for (size_t i : relevant) {
        int64_t pos = PackedEdgeIdx(list, moves[i].first);
        if (pos < 0) continue;
        list[pos] = list.back();
        list.pop_back();
        list.push_back(moves[i].second);
      }
    }
  }
}

void Graph::RewriteCliqueMembers(const std::vector<std::pair<uint32_t, uint32_t>>& moves) {
  std::unordered_map<uint32_t, size_t> move_of;
  for (size_t i = 0; i < moves.size(); ++i) move_of.emplace(moves[i].first, i);
  for (auto& [rule, list] : cliques_) {
    bool changed = false;
    for (Clique& c : list) {
      // Moved members leave their place and are appended under their new index, move by move.
      std::vector<size_t> relevant;
      for (uint32_t m : c.nodes) {
        if (auto mit = move_of.find(m); mit != move_of.end()) relevant.push_back(mit->second);
      }
      if (relevant.empty()) continue;
      std::sort(relevant.begin(), relevant.end());
      std::vector<uint32_t> kept;
      kept.reserve(c.nodes.size());
      for (uint32_t m : c.nodes) {
        if (!move_of.count(m)) kept.push_back(m);
      }
      // The hash is the sum of the member indexes, so it must be rebuilt with the new ones.
      // Members [4, 9, 6, 8] with moves (9, 1) and (8, 2) become [4, 6, 1, 2] with hash 13; the
      // appended indexes can break the sort order, hence the cleared flag.
      int64_t hash = 0;
      for (uint32_t m : kept) hash += m;
      for (size_t i : relevant) {
        kept.push_back(moves[i].second);
        hash += moves[i].second;
      }
      c.nodes = std::move(kept);
      c.hash = hash;
      c.is_nodes_sorted = false;
      changed = true;
    }
    // Membership is keyed by node index, so renumbered members need new keys; rules whose cliques
    // had no moved member are left alone.
    if (changed) RefreshNodesToCliques(rule);
  }
}

}  // namespace graph::cbgc

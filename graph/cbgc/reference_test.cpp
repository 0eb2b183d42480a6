// Splitting and node removal compared with plain step-by-step versions of the same algorithms on
// random graphs. The graph does both in fewer passes (a split part is built compact at once, and
// compaction applies its index moves in batches); the node order, adjacency lists, clique lists
// and duplicate lists must come out exactly as the step-by-step way leaves them, since they reach
// stored entity files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "graph/cbgc/graph.h"
#include "graph/cbgc/testing.h"

namespace graph::cbgc {
namespace {

using State = GraphInspector::State;
using Slots = std::vector<std::vector<uint32_t>>;

// The step-by-step graph operations on a plain state.
class Stepwise {
 public:
  // Works on its own snapshot, so the graph under test can run the same operation afterwards
  // without disturbing the expected result.
  explicit Stepwise(State s) : s_(std::move(s)) {}

  State& state() { return s_; }
  // Set when a removal met a case the step-by-step algorithm leaves open (a successor linked to
  // the removed original, a successor with duplicates of its own, or clique memberships that the
  // plain taking over would double); the graph settles those its own way.
  bool open_case() const { return open_case_; }

  // Removes the nodes one at a time. A removed node only leaves nodes_to_idx at first; its text
  // and index stay until OptimizeNodes closes the holes, so indexes remain valid throughout the
  // loop.
  RemoveNodesResult RemoveNodes(const RulesPerGroup& rules_per_group,
                                const std::vector<std::string>& ids) {
    RemoveNodesResult result;
    // The indexes of all nodes to be removed are gathered first, so that a duplicate which is
    // itself about to go is not chosen as a successor.
    removable_.clear();
    for (const auto& id : ids) {
      if (auto it = s_.nodes_to_idx.find(id); it != s_.nodes_to_idx.end()) {
        removable_.insert(it->second);
      }
    }
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> promotions;
    for (const auto& id : ids) {
      auto it = s_.nodes_to_idx.find(id);
      // Skips unknown IDs and also the second mention of an ID, which the first one has already
      // erased.
      if (it == s_.nodes_to_idx.end()) continue;
      uint32_t x = it->second;
      s_.nodes_to_idx.erase(it);
      // Duplicates come first: a successor takes over edges and clique places of the given rules,
      // and only what is left at x afterwards is dropped and counted as removed.
      RemoveNodeDuplicates(x, rules_per_group, promotions);
      result.removed_edges += RemoveNodeEdges(x);
      result.removed_edges += RemoveNodeCliqueEdges(x);
      ++result.removed_nodes;
    }
    for (const auto& [group, x, succ] : promotions) {
      // Indexes are turned into IDs before compaction, which replaces the node list and renumbers
      // nodes.
      result.duplicate_rewrites[group][s_.nodes[x]] = s_.nodes[succ];
    }
    // Cliques that became too small turn into plain edges while the old indexes still hold;
    // OptimizeNodes then renumbers those edges with the rest. Split uses the opposite order, and
    // the order shows in the resulting lists.
    OptimizeAllRuleCliques();
    OptimizeNodes();
    return result;
  }

  // Rule names are collected before any work because compressing a rule adds and erases entries of
  // the maps walked here. A rule with both edges and cliques is taken once.
  void ForceCompress() {
    std::vector<std::string> rules;
    for (const auto& [rule, slots] : s_.edges) rules.push_back(rule);
    for (const auto& [rule, list] : s_.cliques) {
      if (!s_.edges.count(rule)) rules.push_back(rule);
    }
    for (const auto& rule : rules) ForceCompressRule(rule);
    // At -1 the counter is switched off: AddEdge no longer raises it. It is set last, so edges
    // added during compression do not matter.
    s_.uncompressed_edges = -1;
  }

  // Member IDs of each component, by component number.
  std::vector<std::vector<std::string>> ComponentIDs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& [number, members] : Components()) {
      auto& ids = out.emplace_back();
      for (uint32_t m : members) ids.push_back(s_.nodes[m]);
    }
    return out;
  }

  // The largest component stays in the first graph and the others move out in order of size. With
  // sizes 2, 5 and 5 for components 0, 3 and 4 the order is 3, 4, 0: component 3 stays, and 4 and
  // 0 become parts one and two.
  std::vector<State> Split() {
    auto components = Components();
    std::vector<std::pair<uint64_t, size_t>> sizes;
    for (const auto& [number, members] : components) sizes.emplace_back(number, members.size());
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    // The first graph is a copy, so this object keeps its state.
    std::vector<Stepwise> graphs{*this};
    for (size_t i = 1; i < sizes.size(); ++i) {
      State dst;
      dst.threshold = s_.threshold;
      graphs.push_back(Stepwise(std::move(dst)));
      // front() and back() are asked for anew in each round, since push_back may have moved the
      // elements.
      graphs.front().MoveSubgraph(components[sizes[i].first], graphs.back().s_);
    }
    std::vector<State> out;
    for (auto& g : graphs) {
      // Each part still has the full node list with holes in it. Compacting comes before
      // dissolving cliques, the order the graph uses for the source of a split.
      g.OptimizeNodes();
      g.OptimizeAllRuleCliques();
      out.push_back(g.s_);
    }
    return out;
  }

 private:
  // A position counts as a node while its text is held in nodes_to_idx; the text of a removed node
  // alone does not make it one.
  bool IsNode(uint32_t i) const {
    return i < s_.nodes.size() && s_.nodes_to_idx.count(s_.nodes[i]);
  }

  // Stores the edge at both ends. Only a's entry carries the A flag, which gives the direction and
  // lets a walk over the lists meet the edge once. An existing link is not looked for, and both
  // indexes must lie within the slots.
  void AddEdge(uint32_t a, uint32_t b, const std::string& rule, uint8_t score) {
    auto it = s_.edges.find(rule);
    if (it == s_.edges.end()) it = s_.edges.emplace(rule, Slots(s_.nodes.size())).first;
    it->second[a].push_back(Pack(b, score, true));
    it->second[b].push_back(Pack(a, score, false));
    if (s_.uncompressed_edges != -1) ++s_.uncompressed_edges;
  }

  // Rebuilds the map from node to clique position out of the clique list. It must run whenever
  // positions in the list change, or CliqueOf would lead to the wrong clique.
  void RefreshNodesToCliques(const std::string& rule) {
    auto& membership = s_.nodes_to_cliques[rule];
    membership.clear();
    auto it = s_.cliques.find(rule);
    if (it == s_.cliques.end()) return;
    const auto& list = it->second;
    for (size_t p = 0; p < list.size(); ++p) {
      for (uint32_t m : list[p].nodes) membership[m] = static_cast<uint32_t>(p);
    }
  }

  // Dissolves cliques of fewer than three nodes: a pair becomes one plain edge with the clique's
  // score, and a single node or an empty position just disappears.
  void OptimizeRuleCliques(const std::string& rule) {
    auto it = s_.cliques.find(rule);
    if (it == s_.cliques.end()) return;
    auto& list = it->second;
    bool dissolved = false;
    size_t p = 0;
    while (p < list.size()) {
      if (list[p].nodes.size() > 2) {
        ++p;
        continue;
      }
      Clique c = list[p];
      for (size_t i = 0; i < c.nodes.size(); ++i) {
        for (size_t j = i + 1; j < c.nodes.size(); ++j)
          AddEdge(c.nodes[i], c.nodes[j], rule, c.score);
      }
      // The last clique fills the gap and p stays, so the clique moved in is examined too. Sizes
      // 2, 3, 1, 4 become 4, 3, 1 and then 4, 3.
      list[p] = list.back();
      list.pop_back();
      dissolved = true;
    }
    // If nothing was dissolved, no position changed and the membership map still holds.
    if (!dissolved) return;
    if (list.empty()) {
      s_.cliques.erase(it);
      s_.nodes_to_cliques.erase(rule);
      return;
    }
    RefreshNodesToCliques(rule);
  }

  void OptimizeAllRuleCliques() {
    // The names are copied because OptimizeRuleCliques may erase the rule from the map.
    std::vector<std::string> rules;
    for (const auto& [rule, list] : s_.cliques) rules.push_back(rule);
    for (const auto& rule : rules) OptimizeRuleCliques(rule);
  }

  // --- removal ---

  void RemoveNodeDuplicates(uint32_t x, const RulesPerGroup& rules_per_group,
                            std::vector<std::tuple<std::string, uint32_t, uint32_t>>& promotions) {
    // Handles x in each group in both roles. As an original it hands its list to a successor; as a
    // duplicate it is struck from the lists of other originals. Lists and groups left empty are
    // erased.
    for (auto git = s_.duplicates.begin(); git != s_.duplicates.end();) {
      auto& lists = git->second;
      if (auto oit = lists.find(x); oit != lists.end()) {
        std::vector<uint32_t> list = oit->second;
        lists.erase(oit);
        std::optional<uint32_t> succ;
        std::vector<uint32_t> taken;
        for (uint32_t d : list) {
          // The first duplicate that is not to be removed succeeds x, and the others follow it.
          // For the list 4, 7, 9 with 4 also being removed, 7 takes over 4 and 9, and 4 goes when
          // its own turn comes. If all are to be removed there is no successor and the list is
          // dropped.
          if (!succ && !removable_.count(d)) {
            succ = d;
          } else {
            taken.push_back(d);
          }
        }
        if (succ) {
          std::vector<std::string> rules;
          if (auto rit = rules_per_group.find(git->first); rit != rules_per_group.end()) {
            rules = rit->second;
          }
          // The successor's own list would be overwritten by the assignment below.
          if (lists.count(*succ) && !taken.empty()) open_case_ = true;
          // The rules are examined before the first rewrite, because rewriting changes the very
          // links this check looks at.
          for (const auto& rule : rules) NoteOpenTakeOver(x, *succ, rule);
          if (!taken.empty()) lists[*succ] = taken;
          for (const auto& rule : rules) RewriteEdges(x, *succ, rule);
          for (const auto& rule : rules) RewriteCliques(x, *succ, rule);
          promotions.emplace_back(git->first, x, *succ);
        }
      }
      for (auto oit = lists.begin(); oit != lists.end();) {
        int64_t pos = PackedEdgeIdx(oit->second, x);
        if (pos >= 0) {
          DeleteIndex(oit->second, static_cast<size_t>(pos));
          if (oit->second.empty()) {
            // erase already gives the next entry, so the increment at the end of the loop must be
            // skipped.
            oit = lists.erase(oit);
            continue;
          }
        }
        ++oit;
      }
      git = lists.empty() ? s_.duplicates.erase(git) : std::next(git);
    }
  }

  std::optional<uint32_t> CliqueOf(uint32_t x, const std::string& rule) const {
    auto it = s_.nodes_to_cliques.find(rule);
    if (it == s_.nodes_to_cliques.end()) return std::nullopt;
    auto m = it->second.find(x);
    if (m == it->second.end()) return std::nullopt;
    return m->second;
  }

  // Looking at a's list is enough, as an edge has an entry at both ends.
  bool Linked(uint32_t a, uint32_t b, const std::string& rule) const {
    auto it = s_.edges.find(rule);
    return it != s_.edges.end() && a < it->second.size() && PackedEdgeIdx(it->second[a], b) >= 0;
  }

  // Looks for links that would clash once succ stands in for x. An edge from x to succ would
  // become a link of succ to itself; an edge from x to a node that shares a clique with succ would
  // repeat a link the clique already gives.
  void NoteOpenTakeOver(uint32_t x, uint32_t succ, const std::string& rule) {
    if (Linked(x, succ, rule)) open_case_ = true;
    auto cx = CliqueOf(x, rule);
    auto cs = CliqueOf(succ, rule);
    if (cs && cx) open_case_ = true;
    if (cs) {
      for (uint32_t m : s_.cliques.at(rule)[*cs].nodes) {
        if (Linked(x, m, rule)) open_case_ = true;
      }
    }
    // The mirrored case: x brings its clique along, and succ already has a plain edge to one of
    // the members.
    if (cx && !cs) {
      for (uint32_t m : s_.cliques.at(rule)[*cx].nodes) {
        if (Linked(succ, m, rule)) open_case_ = true;
      }
    }
  }

  // Empties x's list and deletes the matching entry at each neighbour. The position found there is
  // used unchecked, so both ends of an edge must be present. Every edge counts once, by its entry
  // at x.
  int64_t RemoveNodeEdges(uint32_t x) {
    int64_t count = 0;
    for (auto& [rule, slots] : s_.edges) {
      if (x >= slots.size() || slots[x].empty()) continue;
      std::vector<uint32_t> list = slots[x];
      slots[x].clear();
      for (uint32_t e : list) {
        auto& back = slots[Neighbor(e)];
        DeleteIndex(back, static_cast<size_t>(PackedEdgeIdx(back, x)));
      }
      count += static_cast<int64_t>(list.size());
    }
    return count;
  }

  int64_t RemoveNodeCliqueEdges(uint32_t x) {
    int64_t count = 0;
    for (auto& [rule, membership] : s_.nodes_to_cliques) {
      auto it = membership.find(x);
      if (it == membership.end()) continue;
      Clique& c = s_.cliques[rule][it->second];
      membership.erase(it);
      // In a clique of n nodes x has n - 1 links, so the size is read before x leaves. Leaving a
      // clique of 4 counts 3 edges.
      count += static_cast<int64_t>(c.nodes.size()) - 1;
      // The clique may now be too small; OptimizeAllRuleCliques turns it into plain edges later.
      c.RemoveNode(x);
    }
    return count;
  }

  // --- compaction ---

  void RewriteEdges(uint32_t o, uint32_t n, const std::string& rule) {
    // Moves o's edges to n in two steps: first n's own list, then the entry for o at each
    // neighbour. If o is linked to 5 and 6 and n already to 5, then n gains only 6, node 5 loses
    // its entry for o, and node 6 has its entry pointed at n.
    auto it = s_.edges.find(rule);
    if (it == s_.edges.end()) return;
    Slots& slots = it->second;
    if (o >= slots.size() || slots[o].empty()) return;
    std::vector<uint32_t> moved = slots[o];
    std::set<uint32_t> skipped;
    if (!slots[n].empty()) {
      std::set<uint32_t> had;
      for (uint32_t e : slots[n]) had.insert(Neighbor(e));
      for (uint32_t e : moved) {
        // A link n already has wins over o's, so its score and direction stay.
        if (had.count(Neighbor(e))) {
          skipped.insert(Neighbor(e));
        } else {
          slots[n].push_back(e);
        }
      }
    } else {
      slots[n] = moved;
    }
    slots[o].clear();
    for (uint32_t e : moved) {
      uint32_t k = Neighbor(e);
      auto& list = slots[k];
      int64_t pos = PackedEdgeIdx(list, o);
      if (pos < 0) {
        // Outside the open cases a neighbour without an entry for o means inconsistent lists,
        // which is reported as a test failure.
        EXPECT_TRUE(open_case_) << "no entry of " << k << " for " << o;
        continue;
      }
      if (skipped.count(k)) {
        DeleteIndex(list, static_cast<size_t>(pos));
      } else {
        // Only the index bits change; score and A flag of the entry are kept.
        list[pos] = (list[pos] & ~kIndexMask) | n;
      }
    }
  }

  // The clique keeps its position in the list and only the member is exchanged, so the membership
  // entries of the other members stay right.
  void RewriteCliques(uint32_t o, uint32_t n, const std::string& rule) {
    auto pos = CliqueOf(o, rule);
    if (!pos) return;
    auto& membership = s_.nodes_to_cliques[rule];
    membership.erase(o);
    Clique& c = s_.cliques[rule][*pos];
    c.RemoveNode(o);
    c.AddNode(n);
    membership[n] = *pos;
  }

  // Closes the holes by moving live nodes from the end into them. With five positions whose nodes
  // 1 and 3 are gone, node 4 moves to 1, nodes 0 and 2 stay, and the list ends at three.
  void OptimizeNodes() {
    std::vector<std::string> fresh;
    std::vector<std::pair<uint32_t, uint32_t>> moves;
    if (!s_.nodes.empty()) {
      uint32_t current = 0;
      auto last = static_cast<uint32_t>(s_.nodes.size() - 1);
      // The unsigned last cannot wrap below zero: it is lowered only while it is greater than
      // current.
      while (last >= current) {
        if (IsNode(current)) {
          fresh.push_back(s_.nodes[current]);
        } else {
          while (last > current && !IsNode(last)) --last;
          if (last == current) break;
          fresh.push_back(s_.nodes[last]);
          s_.nodes_to_idx[s_.nodes[last]] = current;
          // Every source index lies above every target index, so a target is not moved again and
          // the moves can be applied one after another.
          moves.emplace_back(last, current);
          --last;
        }
        ++current;
      }
    }
    s_.nodes = fresh;
    // Edges, duplicates and cliques are each rewritten in a pass of their own, in the order the
    // moves were noted.
    for (const auto& [o, n] : moves) {
      for (const auto& [rule, slots] : s_.edges) RewriteEdges(o, n, rule);
    }
    for (const auto& [o, n] : moves) {
      for (auto& [group, lists] : s_.duplicates) {
        if (auto it = lists.find(o); it != lists.end()) {
          auto list = it->second;
          lists.erase(it);
          lists[n] = list;
        }
        for (auto& [p, list] : lists) {
          int64_t pos = PackedEdgeIdx(list, o);
          if (pos < 0) continue;
          // The new index goes to the end of the list instead of the old place: with the move 4 to
          // 1, the list 4, 2 becomes 2, 1. Dump shows this order, so it is part of the expected
          // result.
          DeleteIndex(list, static_cast<size_t>(pos));
          list.push_back(n);
        }
      }
    }
    for (const auto& [o, n] : moves) {
      std::vector<std::string> rules;
      for (const auto& [rule, membership] : s_.nodes_to_cliques) rules.push_back(rule);
      for (const auto& rule : rules) RewriteCliques(o, n, rule);
    }
  }

  // --- compression ---

  std::optional<uint8_t> EdgeScore(uint32_t a, uint32_t b, const std::string& rule) const {
    // The A flag stands at one end only, so both directions are tried. A plain edge is preferred
    // to the score of a shared clique; without either there is no score.
    if (auto it = s_.edges.find(rule); it != s_.edges.end()) {
      for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        for (uint32_t e : it->second[from]) {
          if (Neighbor(e) == to && HasAFlag(e)) return EntryScore(e);
        }
      }
    }
    auto ca = CliqueOf(a, rule);
    auto cb = CliqueOf(b, rule);
    if (ca && cb && *ca == *cb) return s_.cliques.at(rule)[*ca].score;
    return std::nullopt;
  }

  // Counts clique links and plain edges together: a member of a clique of four with two plain
  // edges has degree 3 + 2 = 5.
  size_t Degree(uint32_t x, const std::string& rule) const {
    size_t d = 0;
    if (auto c = CliqueOf(x, rule)) d += s_.cliques.at(rule)[*c].nodes.size() - 1;
    if (auto it = s_.edges.find(rule); it != s_.edges.end()) d += it->second[x].size();
    return d;
  }

  void SortByDegree(std::vector<uint32_t>& xs, const std::string& rule) const {
    std::sort(xs.begin(), xs.end(), [&](uint32_t x, uint32_t y) {
      size_t dx = Degree(x, rule);
      size_t dy = Degree(y, rule);
      // Equal degrees fall back to the lower index, which makes the order, and so the cliques
      // found, independent of the sorting method.
      return dx != dy ? dx > dy : x < y;
    });
  }

  // Greedy search from the node of highest degree down. A neighbour joins when it is linked to
  // every member gathered so far, and a node is used at most once. The result therefore depends on
  // the visiting order, which the graph has to reproduce.
  std::vector<Clique> FindCliques(const std::string& rule) const {
    std::vector<uint32_t> order;
    for (size_t i = 0; i < s_.nodes.size(); ++i) order.push_back(static_cast<uint32_t>(i));
    SortByDegree(order, rule);
    std::set<uint32_t> visited;
    std::vector<Clique> result;
    for (uint32_t start : order) {
      if (visited.count(start)) continue;
      Clique c = Clique::New(start);
      visited.insert(start);
      std::vector<uint8_t> scores;
      std::vector<uint32_t> neighbors;
      // Neighbours come from two places, since links inside an existing clique have no entries in
      // the adjacency lists.
      if (auto own = CliqueOf(start, rule)) {
        for (uint32_t m : s_.cliques.at(rule)[*own].nodes) {
          if (m != start) neighbors.push_back(m);
        }
      }
      if (auto it = s_.edges.find(rule); it != s_.edges.end()) {
        for (uint32_t e : it->second[start]) neighbors.push_back(Neighbor(e));
      }
      SortByDegree(neighbors, rule);
      for (uint32_t n : neighbors) {
        if (visited.count(n)) continue;
        std::vector<uint8_t> member_scores;
        for (uint32_t m : c.nodes) {
          auto score = EdgeScore(m, n, rule);
          if (!score) break;
          member_scores.push_back(*score);
        }
        // A missing link stopped the loop early. The candidate is not marked as visited, so it can
        // still join or start another clique.
        if (member_scores.size() != c.nodes.size()) continue;
        c.AddNode(n);
        scores.insert(scores.end(), member_scores.begin(), member_scores.end());
        visited.insert(n);
      }
      // Nodes of a group that stayed too small remain visited and are not tried again.
      if (c.nodes.size() < 3) continue;
      uint64_t sum = 0;
      for (uint8_t score : scores) sum += score;
      // The mean over all member pairs, rounded down: 70, 70 and 71 give 211 / 3 = 70. The wide
      // sum keeps large cliques from overflowing.
      c.score = static_cast<uint8_t>(sum / scores.size());
      result.push_back(c);
    }
    return result;
  }

  // Finds the new cliques while the old state is whole, spells out old cliques that are not among
  // them as plain edges, installs the new list and finally deletes the edges it implies. Spelling
  // out must come before deleting, so that old links now inside a new clique vanish again while
  // the others survive.
  void ForceCompressRule(const std::string& rule) {
    std::vector<Clique> fresh = FindCliques(rule);
    if (auto it = s_.cliques.find(rule); it != s_.cliques.end()) {
      for (Clique& old : it->second) {
        bool known = false;
        for (Clique& c : fresh) {
          if (old.Equals(c)) {
            known = true;
            break;
          }
        }
        if (known) continue;
        for (size_t i = 0; i < old.nodes.size(); ++i) {
          for (size_t j = i + 1; j < old.nodes.size(); ++j) {
            AddEdge(old.nodes[i], old.nodes[j], rule, old.score);
          }
        }
      }
    }
    if (fresh.empty()) {
      s_.cliques.erase(rule);
    } else {
      s_.cliques[rule] = fresh;
    }
    // Looked up only here, because AddEdge above may have created the rule's slots.
    if (auto it = s_.edges.find(rule); it != s_.edges.end()) {
      Slots& slots = it->second;
      // The index operator brings back an empty list if the rule was erased just above; the check
      // near the end removes it again.
      for (const Clique& c : s_.cliques[rule]) {
        for (uint32_t a : c.nodes) {
          for (uint32_t b : c.nodes) {
            int64_t pos = PackedEdgeIdx(slots[a], b);
            // The loops meet each pair in both orders. The first meeting deletes the entries at
            // both ends, so the second normally finds nothing.
            if (a == b || pos < 0) continue;
            DeleteIndex(slots[a], static_cast<size_t>(pos));
            DeleteIndex(slots[b], static_cast<size_t>(PackedEdgeIdx(slots[b], a)));
          }
        }
      }
      // A rule without any edge left is dropped entirely, since an empty entry would show as a
      // difference.
      if (std::all_of(slots.begin(), slots.end(), [](const auto& l) { return l.empty(); })) {
        s_.edges.erase(it);
      }
    }
    if (s_.cliques.count(rule) && s_.cliques[rule].empty()) s_.cliques.erase(rule);
    RefreshNodesToCliques(rule);
  }

  // --- components and split ---

  std::map<uint64_t, std::vector<uint32_t>> Components() const {
    // Builds components link by link. A node joining a component keeps that component's number,
    // while two components that meet are erased and get a new one: 0-1 and 2-3 make components 0
    // and 1, and the link 1-2 then turns them into component 2 with members 0, 1, 2, 3. Numbers
    // and member order thus depend on the order of the calls.
    std::map<uint32_t, uint64_t> number_of;
    std::map<uint64_t, std::vector<uint32_t>> members;
    uint64_t next = 0;
    auto add = [&](uint32_t a, uint32_t b) {
      auto ia = number_of.find(a);
      auto ib = number_of.find(b);
      if (ia != number_of.end() && ib != number_of.end()) {
        if (ia->second == ib->second) return;
        uint64_t na = ia->second;
        uint64_t nb = ib->second;
        std::vector<uint32_t> joined = members[na];
        joined.insert(joined.end(), members[nb].begin(), members[nb].end());
        members.erase(na);
        members.erase(nb);
        for (uint32_t m : joined) number_of[m] = next;
        members[next++] = joined;
      } else if (ia != number_of.end()) {
        members[ia->second].push_back(b);
        number_of[b] = ia->second;
      } else if (ib != number_of.end()) {
        members[ib->second].push_back(a);
        number_of[a] = ib->second;
      } else {
        members[next] = a == b ? std::vector<uint32_t>{a} : std::vector<uint32_t>{a, b};
        number_of[a] = next;
        number_of[b] = next;
        ++next;
      }
    };
    // Cliques, duplicates, plain edges and single nodes are added in the same sequence as in the
    // graph, or the numbers would differ. Linking neighbouring members is enough to join a whole
    // clique.
    for (const auto& [rule, list] : s_.cliques) {
      for (const Clique& c : list) {
        for (size_t i = 0; i + 1 < c.nodes.size(); ++i) add(c.nodes[i], c.nodes[i + 1]);
      }
    }
    for (const auto& [group, lists] : s_.duplicates) {
      for (const auto& [o, list] : lists) {
        for (uint32_t d : list) add(o, d);
      }
    }
    for (const auto& [rule, slots] : s_.edges) {
      for (size_t i = 0; i < slots.size(); ++i) {
        for (uint32_t e : slots[i]) {
          if (HasAFlag(e)) add(static_cast<uint32_t>(i), Neighbor(e));
        }
      }
    }
    for (size_t i = 0; i < s_.nodes.size(); ++i) {
      // A node linked to itself opens a component of its own if it has none, and changes nothing
      // otherwise.
      add(static_cast<uint32_t>(i), static_cast<uint32_t>(i));
    }
    return members;
  }

  void MoveSubgraph(const std::vector<uint32_t>& members, State& dst) {
    // The part takes the full node list and slots of full length, so members keep their indexes
    // for now. Only nodes_to_idx tells which positions belong to it; OptimizeNodes later closes
    // the rest as holes.
    dst.nodes = s_.nodes;
    for (auto& [rule, slots] : s_.edges) dst.edges[rule] = Slots(slots.size());
    for (uint32_t x : members) {
      dst.nodes_to_idx[s_.nodes[x]] = x;
      s_.nodes_to_idx.erase(s_.nodes[x]);
      for (auto& [rule, slots] : s_.edges) {
        if (x >= slots.size()) continue;
        dst.edges[rule][x] = slots[x];
        slots[x].clear();
      }
    }
    for (auto& [rule, list] : s_.cliques) {
      // The whole membership map is copied, including nodes outside the part. Their cliques leave
      // empty positions in the part, and OptimizeRuleCliques rebuilds the map when it drops those.
      dst.nodes_to_cliques[rule] = s_.nodes_to_cliques[rule];
      auto& part = dst.cliques[rule];
      part.resize(list.size());
      for (size_t p = 0; p < list.size(); ++p) {
        // The first member decides for the whole clique, because its members lie in one component.
        if (list[p].nodes.empty() || !dst.nodes_to_idx.count(s_.nodes[list[p].nodes[0]])) continue;
        part[p] = list[p];
        list[p] = Clique{};
      }
    }
    for (uint32_t x : members) {
      for (auto git = s_.duplicates.begin(); git != s_.duplicates.end();) {
        // Moving by original is enough: its duplicates belong to the same component and come along
        // in the list.
        if (auto it = git->second.find(x); it != git->second.end()) {
          dst.duplicates[git->first][x] = it->second;
          git->second.erase(it);
        }
        git = git->second.empty() ? s_.duplicates.erase(git) : std::next(git);
      }
    }
  }

  State s_;
  // Indexes due to go in the current RemoveNodes call; they are barred from becoming successors.
  std::set<uint32_t> removable_;
  bool open_case_ = false;
};

class RandomGraph {
 public:
  // The seed fixes the sequence of choices, so a seed named in a failure trace brings the same
  // graph back.
  explicit RandomGraph(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1; n must be at least 1.
  int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A few dense clusters of nodes (so that cliques form and the graph falls into parts), with
  // duplicates inside clusters, compressed now and then; merged pieces bring unsorted cliques.
  std::shared_ptr<Graph> Make() {
    auto g = NewGraph();
    // Split parts take this over.
    GraphInspector::SetThreshold(*g, 1 + Below(20000));
    int clusters = 1 + Below(5);
    for (int c = 0; c < clusters; ++c) {
      auto piece = NewGraph();
      int size = 1 + Below(7);
      // Names carry the cluster number, so pieces share no node and clusters remain unconnected.
      // The two ends of a link may turn out to be the same node.
      auto node = [&] { return fmt::format("c{}n{}", c, Below(size)); };
      // Makes sure the piece has a node even if no link follows.
      piece->AddNodes({node()});
      for (int i = Below(size * 3); i > 0; --i) {
        if (Below(5) == 0) {
          piece->AddDuplicate(node(), node(), Below(2) ? "g" : "");
        } else {
          piece->AddEdge(node(), node(), "r" + std::to_string(Below(2)),
                         static_cast<uint8_t>(Below(101)));
        }
      }
      if (Below(2)) piece->ForceCompress();
      g->Merge(*piece);
    }
    if (Below(2)) g->ForceCompress();
    // Shuffle the indexes a little before the operation under test.
    if (Below(2) && g->NodeCount() > 0) {
      auto nodes = g->Nodes();
      // Removing one node moves another into its index, so that index order no longer follows the
      // order of insertion.
      g->RemoveNodes({}, {nodes[Below(static_cast<int>(nodes.size()))]});
    }
    return g;
  }

  // Picks one to five IDs, possibly repeated, and in about a quarter of the cases an unknown one,
  // to cover the skipping in RemoveNodes. An empty graph gives no IDs.
  std::vector<std::string> Pick(const Graph& g) {
    auto nodes = g.Nodes();
    std::vector<std::string> out;
    if (nodes.empty()) return out;
    for (int i = Below(5); i >= 0; --i) out.push_back(nodes[Below(static_cast<int>(nodes.size()))]);
    if (Below(4) == 0) out.push_back("missing");
    return out;
  }

 private:
  std::mt19937 rng_;
};

// The state with each adjacency list sorted: the order in which compression clears the edges a
// clique now implies is its own.
std::string DumpSorted(State s) {
  for (auto& [rule, slots] : s.edges) {
    for (auto& list : slots) std::sort(list.begin(), list.end());
  }
  return GraphInspector::Dump(s);
}

TEST(StepwiseTest, CompressMatchesStepByStep) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    RandomGraph rnd(seed);
    auto g = rnd.Make();
    // New links across and inside existing cliques, so that cliques grow, shrink or stay.
    auto nodes = g->Nodes();
    for (int i = rnd.Below(12); i > 0 && !nodes.empty(); --i) {
      g->AddEdge(nodes[rnd.Below(static_cast<int>(nodes.size()))],
                 nodes[rnd.Below(static_cast<int>(nodes.size()))],
                 "r" + std::to_string(rnd.Below(2)), static_cast<uint8_t>(rnd.Below(101)));
    }
    // The snapshot is taken before the graph compresses, so both versions start from the same
    // state.
    Stepwise want(GraphInspector::Take(*g));
    want.ForceCompress();
    g->ForceCompress();
    EXPECT_EQ(DumpSorted(GraphInspector::Take(*g)), DumpSorted(want.state()));
  }
}

// The common case of assembly: a compressed clique gains nodes linked to every member and to one
// another (sometimes one link short, or a further node linked to only some), so the fresh clique
// holds the old one. A removal before shuffles the indexes, so that a joining node may come before
// members; isolated nodes and a second rule stand beside.
TEST(StepwiseTest, CompressOfAGrowingCliqueMatchesStepByStep) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    RandomGraph rnd(seed);
    auto g = NewGraph();
    const int size = 3 + rnd.Below(40);
    g->AddNodes({"alone"});
    for (int i = 0; i < size; ++i) {
      for (int j = 0; j < i; ++j) {
        g->AddEdge(fmt::format("n{}", j), fmt::format("n{}", i), "r",
                   static_cast<uint8_t>(50 + rnd.Below(51)));
      }
    }
    if (rnd.Below(3) == 0) g->AddEdge("n0", "n1", "other", 90);
    // x0 comes last: a removal moves it into the freed index.
    g->AddNodes({"late", "x2", "x1", "x0"});
    g->ForceCompress();
    std::string removed;
    if (rnd.Below(2) == 0) {
      // Taking out "alone" frees index 0, ahead of all members, while "n1" frees one among them.
      // With three members the loss of n1 leaves a pair, which is no longer a clique.
      removed = rnd.Below(2) == 0 ? "alone" : "n1";
      g->RemoveNodes({}, {removed});
    }
    const int joining = 1 + rnd.Below(3);
    const bool one_short = rnd.Below(4) == 0;
    for (int x = 0; x < joining; ++x) {
      const std::string id = fmt::format("x{}", x);
      for (int i = 0; i < size; ++i) {
        const std::string member = fmt::format("n{}", i);
        // A removed member is left out, since an edge to it would add the node again. In the short
        // case x0 lacks its link to the last member and so cannot join all the others.
        if (member == removed || (one_short && x == 0 && i == size - 1)) continue;
        g->AddEdge(member, id, "r", static_cast<uint8_t>(rnd.Below(101)));
      }
      for (int y = 0; y < x; ++y) {
        g->AddEdge(fmt::format("x{}", y), id, "r", static_cast<uint8_t>(rnd.Below(101)));
      }
    }
    if (rnd.Below(4) == 0) g->AddEdge("n0", "partial", "r", 70);
    if (rnd.Below(4) == 0) g->AddEdge("late", "n2", "other", 40);
    Stepwise want(GraphInspector::Take(*g));
    want.ForceCompress();
    g->ForceCompress();
    EXPECT_EQ(DumpSorted(GraphInspector::Take(*g)), DumpSorted(want.state()));
  }
}

TEST(StepwiseTest, SplitMatchesStepByStep) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(seed);
    RandomGraph rnd(seed);
    auto g = rnd.Make();
    Stepwise want(GraphInspector::Take(*g));
    // Compared before g->Split(), which moves nodes out of g. Component order and member order
    // must agree too.
    EXPECT_EQ(g->ConnectedComponents(), want.ComponentIDs());
    auto want_parts = want.Split();
    auto parts = g->Split();
    // Stops this test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(parts.size(), want_parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& part = static_cast<const Graph&>(*parts[i]);
      // Compared without sorting: the order within adjacency and duplicate lists must match as
      // well.
      EXPECT_EQ(GraphInspector::Dump(GraphInspector::Take(part)),
                GraphInspector::Dump(want_parts[i]));
    }
  }
}

TEST(StepwiseTest, RemoveNodesMatchesStepByStep) {
  const std::vector<RulesPerGroup> rule_sets = {
      {}, {{"", {"r0"}}}, {{"", {"r0", "r1"}}, {"g", {"r1"}}}};
  int compared = 0;
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    SCOPED_TRACE(seed);
    RandomGraph rnd(seed);
    auto g = rnd.Make();
    auto ids = rnd.Pick(*g);
    // The seed selects no takeover, takeover of r0 in the unnamed group, or takeover in both
    // groups. Edges of rules not named are dropped with the node.
    const auto& rules = rule_sets[seed % rule_sets.size()];
    Stepwise want(GraphInspector::Take(*g));
    auto want_result = want.RemoveNodes(rules, ids);
    auto result = g->RemoveNodes(rules, ids);
    // The step-by-step result is no yardstick in an open case, so only the other seeds are
    // compared.
    if (want.open_case()) continue;
    ++compared;
    EXPECT_EQ(result.removed_nodes, want_result.removed_nodes);
    EXPECT_EQ(result.removed_edges, want_result.removed_edges);
    EXPECT_EQ(result.duplicate_rewrites, want_result.duplicate_rewrites);
    EXPECT_EQ(GraphInspector::Dump(GraphInspector::Take(*g)), GraphInspector::Dump(want.state()));
  }
  // The open cases must not crowd out the comparison.
  EXPECT_GT(compared, 300);
}

}  // namespace
}  // namespace graph::cbgc

// Test support: a look at the packed storage and a checker of the graph's invariants.
#pragma once

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "graph/cbgc/graph.h"

namespace graph::cbgc {

// Gives tests access to a Graph's internal fields: small lookups of one field, Take and Dump to
// compare a whole graph with a plain model, and Violations to check the storage itself. Take
// copies the graph into a State under one lock; Dump works on that copy alone, so a State filled
// in by hand can be dumped and compared as text in the same way.
struct GraphInspector {
  // Each look takes the graph's lock; what it returns is for single-threaded tests.
  // A copy of the rule's adjacency lists, null when the rule has none.
  static std::unique_ptr<std::vector<std::vector<uint32_t>>> Slots(const Graph& g,
                                                                   const std::string& rule) {
    platform::concurrency::ReaderLock lock(g.mu_);
    auto it = g.edges_.find(rule);
    if (it == g.edges_.end()) return nullptr;
    return std::make_unique<std::vector<std::vector<uint32_t>>>(Plain(it->second));
  }
  // Takes no lock itself: Slots and Take call it while they hold the graph's lock. Copying each
  // list into a std::vector lets tests compare the result with plain literals.
  static std::vector<std::vector<uint32_t>> Plain(const Graph::Slots& slots) {
    std::vector<std::vector<uint32_t>> out;
    out.reserve(slots.size());
    for (const auto& list : slots) out.emplace_back(list.begin(), list.end());
    return out;
  }
  // Returns the counter the graph keeps; nothing is recounted here, and Violations does not
  // compare it with the stored entries either.
  static int64_t UncompressedEdges(const Graph& g) {
    platform::concurrency::ReaderLock lock(g.mu_);
    return g.uncompressed_edges_;
  }
  // Goes through the graph's own setter and, unlike the lookups, takes no lock here.
  static void SetThreshold(Graph& g, int64_t threshold) {
    g.SetCompressibleEdgeThreshold(threshold);
  }
  // True as soon as the rule has adjacency storage, even if all its lists are empty. A rule held
  // only as cliques gives false.
  static bool HasRule(const Graph& g, const std::string& rule) {
    platform::concurrency::ReaderLock lock(g.mu_);
    return g.edges_.count(rule) > 0;
  }
  // Keeps just the members of each clique, in stored order, without score or hash. A rule with no
  // cliques gives an empty vector, where Slots would give null.
  static std::vector<std::vector<uint32_t>> CliqueIndexes(const Graph& g, const std::string& rule) {
    platform::concurrency::ReaderLock lock(g.mu_);
    std::vector<std::vector<uint32_t>> out;
    if (auto it = g.cliques_.find(rule); it != g.cliques_.end()) {
      for (const auto& c : it->second) out.push_back(c.nodes);
    }
    return out;
  }
  static std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> DuplicateIndexes(
      const Graph& g) {
    platform::concurrency::ReaderLock lock(g.mu_);
    std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> out;
    for (const auto& [group, lists] : g.duplicates_) out[group] = lists;
    return out;
  }

  // The whole state of a graph as plain values, for reference implementations in tests.
  struct State {
    // Positions in this vector are the node indexes that the other fields refer to.
    std::vector<std::string> nodes;
    std::map<std::string, uint32_t> nodes_to_idx;
    std::map<std::string, std::vector<std::vector<uint32_t>>> edges;
    std::map<std::string, std::map<uint32_t, std::vector<uint32_t>>> duplicates;
    std::map<std::string, std::vector<Clique>> cliques;
    std::map<std::string, std::map<uint32_t, uint32_t>> nodes_to_cliques;
    int64_t uncompressed_edges = -1;
    int64_t threshold = kDefaultCompressibleEdgeThreshold;
  };

  // One lock covers all the copies, so the fields of the State belong to the same moment and can
  // be checked against each other.
  static State Take(const Graph& g) {
    platform::concurrency::ReaderLock lock(g.mu_);
    State s;
    s.nodes = g.nodes_;
    // The visitor runs here, under the lock taken above.
    g.nodes_to_idx_.ForEach([&](uint32_t idx) NO_THREAD_SAFETY_ANALYSIS {
      // The index map yields positions only, so the ID text has to be looked up in nodes_.
      s.nodes_to_idx.emplace(g.nodes_[idx], idx);
    });
    for (const auto& [rule, slots] : g.edges_) s.edges[rule] = Plain(slots);
    for (const auto& [group, lists] : g.duplicates_) s.duplicates[group] = lists;
    for (const auto& [rule, list] : g.cliques_) s.cliques[rule] = list;
    for (const auto& [rule, m] : g.nodes_to_cliques_) {
      s.nodes_to_cliques[rule].insert(m.begin(), m.end());
    }
    s.uncompressed_edges = g.uncompressed_edges_;
    s.threshold = g.compressible_edge_threshold_;
    return s;
  }

  // A canonical text of a state: adjacency storage without its empty tail, membership maps of
  // rules with cliques only (a rule without cliques may keep an empty map).
  static std::string Dump(const State& s) {
    // The State's std::map fields iterate in key order, so equal states give equal text whatever
    // order the graph's own containers use.
    std::string out = fmt::format("nodes {}\n", fmt::join(s.nodes, ","));
    for (const auto& [id, idx] : s.nodes_to_idx) out += fmt::format("idx {}={}\n", id, idx);
    for (const auto& [rule, slots] : s.edges) {
      // Only the tail is cut: lists [5], [], [7], [], [] leave used at 3, and the empty list in
      // the middle still prints as [] so that positions stay readable. A rule with nothing but
      // empty lists still gets its line.
      size_t used = slots.size();
      while (used > 0 && slots[used - 1].empty()) --used;
      out += fmt::format("edges {}:", rule);
      // Entries are printed whole in hex, so a difference in score or A flag shows up as well as
      // one in the neighbour.
      for (size_t i = 0; i < used; ++i) out += fmt::format(" [{:x}]", fmt::join(slots[i], ","));
      out += "\n";
    }
    for (const auto& [rule, list] : s.cliques) {
      for (const Clique& c : list) {
        out += fmt::format("clique {}: [{}] p={} h={} sorted={}\n", rule, fmt::join(c.nodes, ","),
                           c.score, c.hash, c.is_nodes_sorted);
      }
      if (auto it = s.nodes_to_cliques.find(rule); it != s.nodes_to_cliques.end()) {
        for (const auto& [m, p] : it->second) out += fmt::format("member {}: {}={}\n", rule, m, p);
      }
    }
    for (const auto& [group, lists] : s.duplicates) {
      for (const auto& [o, list] : lists) {
        out += fmt::format("dups {}: {} [{}]\n", group, o, fmt::join(list, ","));
      }
    }
    out += fmt::format("count {} threshold {}\n", s.uncompressed_edges, s.threshold);
    return out;
  }

  // Every broken invariant as a line of text; empty when the graph is sound.
  static std::vector<std::string> Violations(const Graph& g) {
    platform::concurrency::ReaderLock lock(g.mu_);
    std::vector<std::string> out;
    const size_t n = g.nodes_.size();
    // Together with the loop below this proves a one-to-one mapping: the loop finds each node
    // under its own index, and equal sizes rule out leftover IDs. Two nodes with the same ID fail
    // in the loop, as a lookup can return only one of their indexes.
    if (g.nodes_to_idx_.size() != n) {
      out.push_back(fmt::format("{} nodes but {} mapped IDs", n, g.nodes_to_idx_.size()));
    }
    for (size_t i = 0; i < n; ++i) {
      if (g.nodes_to_idx_.Find(g.nodes_, g.nodes_[i]) != i) {
        out.push_back(fmt::format("node {} ({}) is not mapped to its index", i, g.nodes_[i]));
      }
    }
    for (const auto& [rule, slots] : g.edges_) {
      // Storage may be longer than the node list, but the slots past the last node must be empty.
      if (slots.size() < n) out.push_back(fmt::format("rule {}: storage shorter than nodes", rule));
      std::set<std::pair<uint32_t, uint32_t>> pairs;
      for (size_t i = 0; i < slots.size(); ++i) {
        if (i >= n && !slots[i].empty())
          out.push_back(fmt::format("rule {}: slot {} beyond", rule, i));
        for (uint32_t e : slots[i]) {
          uint32_t k = Neighbor(e);
          if (k >= n) out.push_back(fmt::format("rule {}: neighbour {} beyond", rule, k));
          if (k == i) out.push_back(fmt::format("rule {}: self-link at {}", rule, i));
          if (EntryScore(e) > kMaxScore) out.push_back(fmt::format("rule {}: score", rule));
          // Keeps slots[k] in bounds. Such a neighbour has already been reported, either as beyond
          // the nodes or through the short storage.
          if (k >= slots.size()) continue;
          // An edge is stored at both ends, with equal scores and the A flag on exactly one side.
          // For an edge 0-1 with score 7, slot 0 may hold neighbour 1 with the flag and slot 1
          // neighbour 0 without it, both with 7. A count of 0 means a lost or altered half, 2 a
          // repeated one.
          int matches = 0;
          for (uint32_t back : slots[k]) {
            if (Neighbor(back) == i && HasAFlag(back) != HasAFlag(e) &&
                EntryScore(back) == EntryScore(e)) {
              ++matches;
            }
          }
          if (matches != 1) {
            out.push_back(fmt::format("rule {}: entry {}->{} has {} mirrors", rule, i, k, matches));
          }
          // Just one half of an edge carries the flag, so each edge enters the set once. The key
          // is ordered, so 2->5 and 5->2 both become (2, 5). This catches what the mirror count
          // misses: two edges on the same pair with different scores or opposite flags, where each
          // half still has one mirror.
          if (HasAFlag(e)) {
            auto key = std::make_pair(std::min<uint32_t>(static_cast<uint32_t>(i), k),
                                      std::max<uint32_t>(static_cast<uint32_t>(i), k));
            if (!pairs.insert(key).second) {
              out.push_back(fmt::format("rule {}: pair {}-{} twice", rule, i, k));
            }
          }
        }
      }
    }
    for (const auto& [rule, list] : g.cliques_) {
      if (list.empty()) out.push_back(fmt::format("rule {}: empty clique list", rule));
      // The membership map as it should be, node to clique position, rebuilt from the clique lists
      // and compared with the stored one at the end.
      std::map<uint32_t, uint32_t> expected;
      for (size_t p = 0; p < list.size(); ++p) {
        const Clique& c = list[p];
        if (c.nodes.size() < 3) out.push_back(fmt::format("rule {}: clique {} too small", rule, p));
        // A clique's hash is the plain sum of its member indexes: members 1, 4 and 6 must have
        // hash 11.
        int64_t sum = 0;
        std::set<uint32_t> distinct(c.nodes.begin(), c.nodes.end());
        if (distinct.size() != c.nodes.size())
          out.push_back(fmt::format("rule {}: repeated member", rule));
        for (uint32_t m : c.nodes) {
          sum += m;
          if (m >= n) out.push_back(fmt::format("rule {}: member {} beyond", rule, m));
          // The first clique seen keeps the node, so a node in two cliques is reported here and
          // then also compared under the earlier position.
          if (!expected.emplace(m, static_cast<uint32_t>(p)).second) {
            out.push_back(fmt::format("rule {}: node {} in two cliques", rule, m));
          }
        }
        if (sum != c.hash) out.push_back(fmt::format("rule {}: clique {} hash", rule, p));
        if (c.is_nodes_sorted && !std::is_sorted(c.nodes.begin(), c.nodes.end())) {
          out.push_back(fmt::format("rule {}: clique {} claims sorted", rule, p));
        }
        // Pairs within a clique are implied by it and must not be stored as edges too. An edge
        // stored at both ends is reported twice, once from each member.
        if (auto eit = g.edges_.find(rule); eit != g.edges_.end()) {
          for (uint32_t m : c.nodes) {
            if (m >= eit->second.size()) continue;
            for (uint32_t e : eit->second[m]) {
              if (distinct.count(Neighbor(e))) {
                out.push_back(fmt::format("rule {}: explicit edge inside clique {}", rule, p));
              }
            }
          }
        }
      }
      auto mit = g.nodes_to_cliques_.find(rule);
      // Copied into a std::map so that the comparison has two maps of the same type. A rule
      // without a membership map counts as empty, which differs from the expectation as soon as a
      // clique has members.
      std::map<uint32_t, uint32_t> actual;
      if (mit != g.nodes_to_cliques_.end()) actual.insert(mit->second.begin(), mit->second.end());
      if (actual != expected) out.push_back(fmt::format("rule {}: membership map differs", rule));
    }
    // The loop above starts from the clique lists, so memberships of rules that have no list are
    // seen only here.
    for (const auto& [rule, membership] : g.nodes_to_cliques_) {
      if (!g.cliques_.count(rule) && !membership.empty()) {
        out.push_back(fmt::format("rule {}: membership without cliques", rule));
      }
    }
    for (const auto& [group, lists] : g.duplicates_) {
      // Groups and originals must disappear with their last duplicate; an empty map or list left
      // behind counts as broken.
      if (lists.empty()) out.push_back(fmt::format("group {}: no originals", group));
      for (const auto& [o, list] : lists) {
        if (list.empty()) out.push_back(fmt::format("group {}: empty list of {}", group, o));
        if (o >= n) out.push_back(fmt::format("group {}: original {} beyond", group, o));
        std::set<uint32_t> distinct(list.begin(), list.end());
        if (distinct.size() != list.size()) out.push_back(fmt::format("group {}: repeats", group));
        for (uint32_t d : list) {
          if (d >= n) out.push_back(fmt::format("group {}: duplicate {} beyond", group, d));
          if (d == o) out.push_back(fmt::format("group {}: {} duplicates itself", group, o));
        }
      }
    }
    return out;
  }
};

}  // namespace graph::cbgc

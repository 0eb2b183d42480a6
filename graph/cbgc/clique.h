// A clique of one rule: every two members are linked by an edge of that rule with the clique's
// score. Invariant between graph operations: at least 3 members, and hash is the sum of the member
// indexes. An empty member list marks a free position in a rule's clique list while a split is
// under way.
#pragma once

#include <cstdint>
#include <vector>

namespace graph::cbgc {

struct Clique {
  std::vector<uint32_t> nodes;   // member node indexes
  uint8_t score = 0;             // score of every edge the clique implies
  int64_t hash = 0;              // sum of the member indexes
  bool is_nodes_sorted = false;  // nodes known to be ascending

  static Clique New(uint32_t first);
  void AddNode(uint32_t idx);
  // Drops idx, keeping the order of the others.
  void RemoveNode(uint32_t idx);
  // Same members (sorts both member lists once when the hashes and sizes agree).
  bool Equals(Clique& other);
  void SortNodes();
};

}  // namespace graph::cbgc

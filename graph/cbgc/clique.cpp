/*
 * Maintains a clique's member list together with an order-independent sum, which lets Equals turn
 * down differing cliques before it sorts anything.
 */
#include "graph/cbgc/clique.h"

#include <algorithm>

namespace graph::cbgc {

Clique Clique::New(uint32_t first) {
  Clique c;
  c.nodes.push_back(first);
  c.hash = first;
  return c;
}

void Clique::AddNode(uint32_t idx) {
  nodes.push_back(idx);
  hash += idx;
  is_nodes_sorted = false;
}

void Clique::RemoveNode(uint32_t idx) {
  std::vector<uint32_t> kept;
  kept.reserve(nodes.size());
  int64_t sum = 0;
  for (uint32_t n : nodes) {
    if (n == idx) continue;
    kept.push_back(n);
    sum += n;
  }
  // Filtering keeps the order, so is_nodes_sorted still holds.
  nodes = std::move(kept);
  hash = sum;
}

void Clique::SortNodes() {
  if (is_nodes_sorted) return;
  std::sort(nodes.begin(), nodes.end());
  is_nodes_sorted = true;
}

bool Clique::Equals(Clique& other) {
  if (hash != other.hash || nodes.size() != other.nodes.size()) return false;
  // Equal sums prove nothing: {1, 2, 6} and {2, 3, 4} both give 9.
  SortNodes();
  other.SortNodes();
  return nodes == other.nodes;
}

}  // namespace graph::cbgc

/*
 * Implements the index by pairing the hash of an ID's text with a comparison against the node
 * list, so the table itself has to hold positions only.
 */
#include "graph/cbgc/node_index.h"

#include <functional>

namespace graph::cbgc {
namespace {

uint64_t HashOf(std::string_view id) { return std::hash<std::string_view>()(id); }

// Whether the node at a position reads id.
auto Reads(const std::vector<std::string>& nodes, std::string_view id) {
  return [&nodes, id](uint32_t idx) { return nodes[idx] == id; };
}

}  // namespace

uint32_t NodeIndex::Find(const std::vector<std::string>& nodes, std::string_view id) const {
  return table_.Find(HashOf(id), Reads(nodes, id));
}

uint32_t NodeIndex::Insert(const std::vector<std::string>& nodes, uint32_t idx) {
  // The text must already stand at nodes[idx], since it is hashed and compared from there.
  const std::string& id = nodes[idx];
  return table_.Insert(HashOf(id), idx, Reads(nodes, id)).first;
}

bool NodeIndex::Erase(const std::vector<std::string>& nodes, std::string_view id) {
  return table_.Erase(HashOf(id), Reads(nodes, id));
}

void NodeIndex::Rebuild(const std::vector<std::string>& nodes) {
  table_.Release();
  table_.Reserve(nodes.size());
  // Place is given no comparison, so a repeated ID would go unnoticed here.
  for (size_t i = 0; i < nodes.size(); ++i)
    table_.Place(HashOf(nodes[i]), static_cast<uint32_t>(i));
}

}  // namespace graph::cbgc

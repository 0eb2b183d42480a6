// The index of each node ID of a compressed graph: a table of positions over the graph's node
// list, which keeps the texts (platform::containers::LowBitsPositionTable: the IDs' hashes are
// mixed, and one graph's nodes are often added to another's in the order of its table), so an ID is
// neither copied nor allocated for, and growing the table or removing an entry never hashes a text
// again: a large entity's graph is looked up once per edge end of every joining record, and read
// whole from its file by every search that meets it.
//
// Every call is given the node list: an ID held for index i is nodes[i] as long as it is held
// (a removed ID's text may stay behind as a hole in the list). Not thread-safe: the graph's lock
// guards it like the node list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/containers/position_table.h"

namespace graph::cbgc {

class NodeIndex {
 public:
  static constexpr uint32_t kAbsent = platform::containers::LowBitsPositionTable::kAbsent;

  // The index held for id, or kAbsent.
  uint32_t Find(const std::vector<std::string>& nodes, std::string_view id) const;
  // Holds idx for nodes[idx] unless that ID is held already; returns the index held for the ID.
  uint32_t Insert(const std::vector<std::string>& nodes, uint32_t idx);
  // Drops id; false when it was not held.
  bool Erase(const std::vector<std::string>& nodes, std::string_view id);
  // Holds exactly the indexes of nodes, none of whose IDs may repeat.
  void Rebuild(const std::vector<std::string>& nodes);
  void Clear() { table_.Release(); }
  size_t size() const { return table_.size(); }

  // Calls visit(idx) for every index held, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    table_.ForEach(visit);
  }

 private:
  platform::containers::LowBitsPositionTable table_;
};

}  // namespace graph::cbgc

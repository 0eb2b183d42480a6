// The index of each node ID of a compressed graph: an open-addressing table over the graph's node
// list, which keeps the texts. A slot holds a node index and the 32-bit hash of its ID, so an ID
// is neither copied nor allocated for, and growing the table or removing an entry (linear probing,
// removal by backward shift) never hashes a text again: a large entity's graph is looked up once
// per edge end of every joining record, and read whole from its file by every search that meets
// it.
//
// Every call is given the node list: an ID held for index i is nodes[i] as long as it is held
// (a removed ID's text may stay behind as a hole in the list). Not thread-safe: the graph's lock
// guards it like the node list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graph::cbgc {

class NodeIndex {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  // The index held for id, or kAbsent.
  uint32_t Find(const std::vector<std::string>& nodes, std::string_view id) const;
  // Holds idx for nodes[idx] unless that ID is held already; returns the index held for the ID.
  uint32_t Insert(const std::vector<std::string>& nodes, uint32_t idx);
  // Drops id; false when it was not held.
  bool Erase(const std::vector<std::string>& nodes, std::string_view id);
  // Holds exactly the indexes of nodes, none of whose IDs may repeat.
  void Rebuild(const std::vector<std::string>& nodes);
  void Clear();
  size_t size() const { return size_; }

  // Calls visit(idx) for every index held, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Slot& s : slots_) {
      if (s.idx != kAbsent) visit(s.idx);
    }
  }

 private:
  struct Slot {
    uint32_t idx = kAbsent;  // kAbsent: free
    uint32_t hash = 0;       // of nodes[idx]
  };
  static uint32_t Hash(std::string_view id);
  // Room for one more entry within the load bound (at most half full).
  void Reserve(size_t entries);
  void Place(uint32_t idx, uint32_t hash);

  std::vector<Slot> slots_;  // empty, or a power of two slots
  size_t size_ = 0;          // slots in use
};

}  // namespace graph::cbgc

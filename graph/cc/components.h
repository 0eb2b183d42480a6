// Incremental connected components over node indexes.
//
// Fed pairs of node indexes; each pair joins the components of its two ends. Component numbers
// are handed out from 0 upwards and never reused; joining two components makes a new one that
// lists the first one's members followed by the second one's. Members keep the order they joined.
// Joining relabels only the smaller side, so feeding n pairs costs O(n log n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>

namespace graph::cc {

class ConnectedComponents {
 public:
  // A pair (i, i) makes a lone node a component of its own.
  void Add(uint32_t a, uint32_t b);
  // Component number -> members, by ascending number.
  std::map<uint64_t, std::vector<uint32_t>> Components() const;

 private:
  struct Component {
    uint64_t number = 0;
    bool live = false;
    std::deque<uint32_t> members;
  };

  std::unordered_map<uint32_t, std::size_t> node_to_slot_;  // node index -> position in slots_
  std::vector<Component> slots_;
  uint64_t next_ = 0;  // number of the next new component
};

// A builder with no pairs yet.
inline ConnectedComponents NewConnectedComponents() { return ConnectedComponents(); }

}  // namespace graph::cc

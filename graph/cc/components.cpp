/*
 * Joins pairs of nodes into components kept in slots: node_to_slot_ leads from a node to its slot,
 * which holds the members and the current number. Components copies out the live slots, and its
 * map puts them in number order, which slot order need not follow after joins.
 */
#include "graph/cc/components.h"

#include <utility>

namespace graph::cc {

void ConnectedComponents::Add(uint32_t a, uint32_t b) {
  auto ait = node_to_slot_.find(a);
  auto bit = node_to_slot_.find(b);
  bool a_known = ait != node_to_slot_.end();
  bool b_known = bit != node_to_slot_.end();
  if (a_known && b_known) {
    std::size_t sa = ait->second;
    std::size_t sb = bit->second;
    if (sa == sb) return;
    // The joined component lists a's members, then b's, under a new number. The smaller side's
    // members move to the larger side's slot.
    Component& ca = slots_[sa];
    Component& cb = slots_[sb];
    std::size_t keep = sa;
    std::size_t drop = sb;
    if (ca.members.size() >= cb.members.size()) {
      ca.members.insert(ca.members.end(), cb.members.begin(), cb.members.end());
    } else {
      // Inserting at the front of a deque leaves the larger side's members in place, so a's
      // members come first cheaply.
      cb.members.insert(cb.members.begin(), ca.members.begin(), ca.members.end());
      std::swap(keep, drop);
    }
    for (uint32_t m : slots_[drop].members) node_to_slot_[m] = keep;
    // The slot is emptied, not erased, so positions in node_to_slot_ stay valid; Components passes
    // over it because live is false.
    slots_[drop] = Component{};
    slots_[keep].number = next_++;
    return;
  }
  if (a_known) {
    slots_[ait->second].members.push_back(b);
    node_to_slot_.emplace(b, ait->second);
    return;
  }
  if (b_known) {
    slots_[bit->second].members.push_back(a);
    node_to_slot_.emplace(a, bit->second);
    return;
  }
  Component fresh{next_++, true, {a}};
  if (a != b) fresh.members.push_back(b);
  node_to_slot_.emplace(a, slots_.size());
  // For a == b this does nothing, as the key is already there.
  node_to_slot_.emplace(b, slots_.size());
  slots_.push_back(std::move(fresh));
}

std::map<uint64_t, std::vector<uint32_t>> ConnectedComponents::Components() const {
  std::map<uint64_t, std::vector<uint32_t>> result;
  for (const auto& c : slots_) {
    if (c.live) result.emplace(c.number, std::vector<uint32_t>(c.members.begin(), c.members.end()));
  }
  return result;
}

}  // namespace graph::cc

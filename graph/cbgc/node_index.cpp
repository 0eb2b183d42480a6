#include "graph/cbgc/node_index.h"

#include <functional>
#include <utility>

namespace graph::cbgc {

uint32_t NodeIndex::Hash(std::string_view id) {
  const size_t h = std::hash<std::string_view>()(id);
  return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t NodeIndex::Find(const std::vector<std::string>& nodes, std::string_view id) const {
  if (size_ == 0) return kAbsent;
  const uint32_t hash = Hash(id);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.idx == kAbsent) return kAbsent;
    if (s.hash == hash && nodes[s.idx] == id) return s.idx;
  }
}

uint32_t NodeIndex::Insert(const std::vector<std::string>& nodes, uint32_t idx) {
  const std::string& id = nodes[idx];
  Reserve(size_ + 1);
  const uint32_t hash = Hash(id);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.idx == kAbsent) {
      s = Slot{.idx = idx, .hash = hash};
      ++size_;
      return idx;
    }
    if (s.hash == hash && nodes[s.idx] == id) return s.idx;
  }
}

bool NodeIndex::Erase(const std::vector<std::string>& nodes, std::string_view id) {
  if (size_ == 0) return false;
  const uint32_t hash = Hash(id);
  const size_t mask = slots_.size() - 1;
  size_t hole = hash & mask;
  for (;; hole = (hole + 1) & mask) {
    const Slot& s = slots_[hole];
    if (s.idx == kAbsent) return false;
    if (s.hash == hash && nodes[s.idx] == id) break;
  }
  // Backward shift: each later entry of the run moves into the hole unless its home slot lies
  // cyclically after the hole (it would then be found no more).
  for (size_t next = (hole + 1) & mask;; next = (next + 1) & mask) {
    Slot& s = slots_[next];
    if (s.idx == kAbsent) break;
    const size_t home = s.hash & mask;
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      slots_[hole] = s;
      hole = next;
    }
  }
  slots_[hole] = Slot{};
  --size_;
  return true;
}

void NodeIndex::Rebuild(const std::vector<std::string>& nodes) {
  Clear();
  Reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) Place(static_cast<uint32_t>(i), Hash(nodes[i]));
}

void NodeIndex::Clear() {
  slots_.clear();
  size_ = 0;
}

void NodeIndex::Reserve(size_t entries) {
  if (entries * 2 <= slots_.size()) return;
  size_t capacity = 16;
  while (capacity < entries * 2) capacity *= 2;
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
  size_ = 0;
  for (const Slot& s : old) {
    if (s.idx != kAbsent) Place(s.idx, s.hash);
  }
}

void NodeIndex::Place(uint32_t idx, uint32_t hash) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i].idx != kAbsent) i = (i + 1) & mask;
  slots_[i] = Slot{.idx = idx, .hash = hash};
  ++size_;
}

}  // namespace graph::cbgc

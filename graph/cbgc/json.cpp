// The JSON members of the compressed graph: node IDs once, everything else by node index.
#include <fmt/format.h>

#include <charconv>
#include <mutex>

#include "graph/cbgc/graph.h"
#include "platform/errors/errors.h"

namespace graph::cbgc {

namespace errors = platform::errors;
using platform::json::Writer;

// Writes the members without braces, so the caller must have an object open in the writer.
void Graph::MarshalInlineJSONTo(Writer& out) const {
  platform::concurrency::ReaderLock lock(mu_);
  MarshalMembersLocked(out);
}

void Graph::MarshalJSONTo(Writer& out) const {
  platform::concurrency::ReaderLock lock(mu_);
  out.BeginObject();
  MarshalMembersLocked(out);
  out.EndObject();
}

// The caller holds mu_. Nodes are written even when there are none, and come first so that a
// reader knows the node count before it meets an index. The other members are left out when empty.
// A small graph reads {"nodes":["a","b"],"edges":{"r0":[[0,1,90]]}}.
void Graph::MarshalMembersLocked(Writer& out) const {
  out.Key("nodes").BeginArray();
  for (const auto& id : nodes_) out.String(id);
  out.EndArray();
  if (!edges_.empty()) {
    out.Key("edges").BeginObject();
    // A large entity holds thousands of edges: each rule's list is formatted in one go, as the
    // writer would write it ([[node,neighbor,score],...]).
    std::string list;
    for (const auto& [rule, slots] : edges_) {
      list.assign(1, '[');
      for (size_t i = 0; i < slots.size(); ++i) {
        for (uint32_t entry : slots[i]) {
          // An edge is stored in the slots of both its nodes, but only the entry at its first node
          // has the A flag. Skipping the other entry writes the edge once and keeps its direction.
          if (!HasAFlag(entry)) continue;
          // ",[node,neighbor,score]" is formatted in place at the list's end, into room for its
          // longest text: 1 + 1 + 20 + 1 + 10 + 1 + 3 + 1 bytes.
          constexpr size_t kMaxEdgeText = 38;
          const size_t start = list.size();
          list.resize(start + kMaxEdgeText);
          char* const begin = list.data() + start;
          char* const end = begin + kMaxEdgeText;
          char* p = begin;
          // At the first edge the list holds just the opening bracket, so start is 1 and no comma
          // is due.
          if (start > 1) *p++ = ',';
          *p++ = '[';
          p = std::to_chars(p, end, i).ptr;
          *p++ = ',';
          p = std::to_chars(p, end, Neighbor(entry)).ptr;
          *p++ = ',';
          p = std::to_chars(p, end, unsigned{EntryScore(entry)}).ptr;
          *p++ = ']';
          // Cuts off the unused room: "[0,1,90]" fills 8 of the 38 bytes, and the next edge starts
          // right after it.
          list.resize(start + static_cast<size_t>(p - begin));
        }
      }
      list += ']';
      out.Key(rule).Raw(list);
    }
    out.EndObject();
  }
  if (!cliques_.empty()) {
    out.Key("cliques").BeginObject();
    for (const auto& [rule, list] : cliques_) {
      out.Key(rule).BeginArray();
      std::string members;
      for (const Clique& c : list) {
        // A large clique lists many indexes: they are formatted in one go, into room for the
        // longest text they can have (a comma and 10 digits each, and the brackets).
        members.resize(c.nodes.size() * 11 + 2);
        char* const begin = members.data();
        char* const end = begin + members.size();
        char* p = begin;
        *p++ = '[';
        for (size_t i = 0; i < c.nodes.size(); ++i) {
          if (i > 0) *p++ = ',';
          p = std::to_chars(p, end, c.nodes[i]).ptr;
        }
        *p++ = ']';
        // Members 4 and 12 get 2 * 11 + 2 = 24 bytes, of which "[4,12]" keeps 6. A clique without
        // members becomes "[]".
        members.resize(static_cast<size_t>(p - begin));
        // Only the members and the score are written. ReadCliques works out the hash again from
        // the members.
        out.BeginObject().Key("n").Raw(members).Key("p").Uint(c.score).EndObject();
      }
      out.EndArray();
    }
    out.EndObject();
  }
  if (!duplicates_.empty()) {
    out.Key("duplicates").BeginObject();
    for (const auto& [group, lists] : duplicates_) {
      out.Key(group).BeginObject();
      for (const auto& [original, list] : lists) {
        // JSON keys are strings, so the original's index is written as decimal text, which
        // ReadDuplicates parses back.
        out.Key(std::to_string(original)).BeginArray();
        for (uint32_t d : list) out.Uint(d);
        out.EndArray();
      }
      out.EndObject();
    }
    out.EndObject();
  }
}

// Members may come in any order. One that is present replaces that part of the graph, and one that
// is absent leaves it as it was.
void Graph::UnmarshalJSONFrom(Decoder& in) {
  in.ExpectObjectStart();
  while (auto name = in.ReadMemberName()) UnmarshalInlineJSONFrom(in, *name);
}

void Graph::UnmarshalInlineJSONFrom(Decoder& in, std::string_view key) {
  // The skip hooks look at the graph, so the lock is taken only for the reading itself.
  using platform::concurrency::WriterLock;
  if (key == "nodes") {
    WriterLock lock(mu_);
    ReadNodes(in);
  } else if (key == "edges") {
    // The hook decides on the graph as read so far, so its answer can depend on which members came
    // earlier. A skipped value must still be consumed to bring the decoder to the next member.
    if (in.ShouldSkip(kEdgesMemberTag, *this)) return in.SkipValue();
    WriterLock lock(mu_);
    ReadEdges(in);
  } else if (key == "cliques") {
    if (in.ShouldSkip(kCliquesMemberTag, *this)) return in.SkipValue();
    WriterLock lock(mu_);
    ReadCliques(in);
  } else if (key == "duplicates") {
    if (in.ShouldSkip(kDuplicatesMemberTag, *this)) return in.SkipValue();
    WriterLock lock(mu_);
    ReadDuplicates(in);
  } else {
    // Unknown members are passed over, not rejected.
    in.SkipValue();
  }
}

namespace {

constexpr std::string_view kIndexType = "unsigned 32-bit integer";

// A node index read while the node list is known must lie inside it; without a node list it
// must still fit the packed entries.
uint32_t ReadIndex(Decoder& in, size_t node_count) {
  auto idx = static_cast<uint32_t>(in.ReadUint(UINT32_MAX, kIndexType));
  // With 5 nodes, index 4 passes and 5 throws. A node_count of 0 means that no list is known yet,
  // and kMaxNodes becomes the limit.
  if (node_count > 0 ? idx >= node_count : idx >= kMaxNodes) {
    throw errors::Errorf("node index {} is beyond the {} nodes of the graph", idx,
                         node_count > 0 ? node_count : kMaxNodes);
  }
  return idx;
}

}  // namespace

// The list and its lookup are built aside, so an error while reading them leaves the old nodes in
// place. A null gives an empty list.
void Graph::ReadNodes(Decoder& in) {
  std::vector<std::string> nodes;
  NodeIndex nodes_to_idx;
  if (!in.ReadNull()) {
    in.ReadArrayStart();
    while (in.NextElement()) {
      if (nodes.size() >= kMaxNodes) {
        throw errors::Errorf("graph cannot hold more than {} nodes", kMaxNodes);
      }
      // An ID held by two indexes would leave one of them unreachable by ID.
      const auto idx = static_cast<uint32_t>(nodes.size());
      nodes.push_back(in.ReadString());
      // Insert returns the index that holds the ID. For "a", "b", "a" the third call passes 2 and
      // gets 0 back, which shows the repeat.
      if (nodes_to_idx.Insert(nodes, idx) != idx) {
        throw errors::Errorf("node list holds \"{}\" twice", nodes.back());
      }
    }
  }
  nodes_ = std::move(nodes);
  nodes_to_idx_ = std::move(nodes_to_idx);
  for (auto& [rule, slots] : edges_) EnsureSlots(slots);
  // This has to come before PlaceEdges, which uses the waiting edges' indexes as slot positions
  // without a check of its own.
  CheckIndexes();
  PlaceEdges();
}

void Graph::ReadEdges(Decoder& in) {
  // The node count when the member starts decides how indexes are checked. Without a node list
  // the edges wait unplaced: an index then costs no memory until the node list confirms it.
  const size_t node_count = nodes_.size();
  std::map<std::string, Slots, std::less<>> edges;
  std::map<std::string, std::vector<UnplacedEdge>, std::less<>> unplaced;
  in.ExpectObjectStart();
  while (auto rule = in.ReadMemberName()) {
    in.ExpectArrayStart();
    // A rule named twice keeps its last list only, here and in the waiting edges. The slots are
    // created at full size, so a checked index can be used directly.
    Slots& slots = edges.insert_or_assign(*rule, Slots(node_count)).first->second;
    std::vector<UnplacedEdge>* waiting = nullptr;
    if (node_count == 0)
      waiting = &unplaced.insert_or_assign(*rule, std::vector<UnplacedEdge>{}).first->second;
    while (in.NextElement()) {
      in.ReadArrayStart();
      uint32_t a = 0;
      uint32_t b = 0;
      uint64_t score = 0;
      int fields = 0;
      while (in.NextElement()) {
        if (fields == 0) {
          a = ReadIndex(in, node_count);
        } else if (fields == 1) {
          b = ReadIndex(in, node_count);
        } else if (fields == 2) {
          score = in.ReadUint(UINT32_MAX, kIndexType);
        } else {
          throw errors::Errorf("edge of rule {} has more than 3 numbers", *rule);
        }
        ++fields;
      }
      // An edge needs exactly three numbers: fewer are caught here, a fourth inside the loop.
      if (fields != 3) throw errors::Errorf("edge of rule {} has {} numbers, not 3", *rule, fields);
      // A self-link would put both of its entries in the same slot.
      if (a == b) throw errors::Errorf("edge of rule {} links node {} to itself", *rule, a);
      uint8_t s = ClampScore(score);
      if (waiting) {
        waiting->push_back({a, b, s});
      } else {
        // Edge [2,5,80] puts an entry for 5 with the A flag in slot 2 and one for 2 without it in
        // slot 5. Both carry the score, and MarshalMembersLocked writes the edge from the flagged
        // one.
        slots[a].push_back(Pack(b, s, true));
        slots[b].push_back(Pack(a, s, false));
      }
    }
  }
  // Both maps are replaced together once the whole member has been read, so no edge from before
  // stays behind, placed or waiting.
  edges_ = std::move(edges);
  unplaced_edges_ = std::move(unplaced);
  // If no node list follows, ReadNodes never checks these edges. The deferred check then finds 0
  // nodes and throws at the first index.
  if (node_count == 0) DeferIndexCheck(in);
}

// The caller holds the writer lock and has checked the indexes. Edges are appended in the order
// they were read, so adjacency comes out as if the node list had come first.
void Graph::PlaceEdges() {
  for (const auto& [rule, list] : unplaced_edges_) {
    Slots& slots = edges_[rule];
    EnsureSlots(slots);
    for (const UnplacedEdge& e : list) {
      slots[e.a].push_back(Pack(e.b, e.score, true));
      slots[e.b].push_back(Pack(e.a, e.score, false));
    }
  }
  unplaced_edges_.clear();
}

void Graph::ReadCliques(Decoder& in) {
  const size_t node_count = nodes_.size();
  std::map<std::string, std::vector<Clique>, std::less<>> cliques;
  in.ReadObjectStart();
  while (auto rule = in.ReadMemberName()) {
    std::vector<Clique>& list = cliques[*rule];
    // A rule named twice keeps only its last list of cliques.
    list.clear();
    in.ReadArrayStart();
    while (in.NextElement()) {
      in.ExpectObjectStart();
      Clique c;
      while (auto name = in.ReadMemberName()) {
        if (*name == "n") {
          c.nodes.clear();
          if (in.ReadNull()) continue;
          in.ReadArrayStart();
          while (in.NextElement()) c.nodes.push_back(ReadIndex(in, node_count));
        } else if (*name == "p") {
          c.score = ClampScore(in.ReadUint(UINT8_MAX, "unsigned 8-bit integer"));
        } else {
          in.SkipValue();
        }
      }
      // Sorting a copy brings equal members together and leaves the clique's own order for writing
      // back: 4, 1, 4 becomes 1, 4, 4 and throws for node 4.
      std::vector<uint32_t> seen = c.nodes;
      std::sort(seen.begin(), seen.end());
      if (auto dup = std::adjacent_find(seen.begin(), seen.end()); dup != seen.end()) {
        throw errors::Errorf("clique of rule {} lists node {} twice", *rule, *dup);
      }
      // The hash is the sum of the members, so it doesn't depend on their order: 1, 4 and 4, 1
      // both give 5.
      c.hash = 0;
      for (uint32_t m : c.nodes) c.hash += m;
      // The members stay in the order of the text, which need not be ascending.
      c.is_nodes_sorted = false;
      list.push_back(std::move(c));
    }
  }
  cliques_ = std::move(cliques);
  // This lookup is derived from the cliques and is not part of the JSON. It is emptied first so
  // that rules absent from the new member leave nothing behind.
  nodes_to_cliques_.clear();
  for (const auto& [rule, list] : cliques_) RefreshNodesToCliques(rule);
  if (node_count == 0) DeferIndexCheck(in);
}

void Graph::ReadDuplicates(Decoder& in) {
  const size_t node_count = nodes_.size();
  std::map<std::string, DuplicateLists, std::less<>> duplicates;
  in.ReadObjectStart();
  while (auto group = in.ReadMemberName()) {
    DuplicateLists lists;
    in.ReadObjectStart();
    while (auto name = in.ReadMemberName()) {
      uint32_t original = 0;
      auto [end, ec] = std::from_chars(name->data(), name->data() + name->size(), original);
      // from_chars stops at the first character it can't use, so "12x" would pass as 12 without
      // the comparison of end. A sign, an empty name or a number too large for 32 bits fails as
      // well.
      if (ec != std::errc() || end != name->data() + name->size() || name->empty()) {
        throw errors::Errorf("invalid original node index \"{}\" in duplicate group {}", *name,
                             *group);
      }
      if (node_count > 0 ? original >= node_count : original >= kMaxNodes) {
        throw errors::Errorf("node index {} is beyond the {} nodes of the graph", original,
                             node_count > 0 ? node_count : kMaxNodes);
      }
      std::vector<uint32_t> list;
      if (!in.ReadNull()) {
        in.ReadArrayStart();
        while (in.NextElement()) {
          uint32_t d = ReadIndex(in, node_count);
          if (d == original) {
            throw errors::Errorf("node {} is listed as a duplicate of itself in group {}", d,
                                 *group);
          }
          list.push_back(d);
        }
      }
      // An original without duplicates is not stored, and an empty or null list also drops what an
      // earlier member of the same name had set.
      if (list.empty()) {
        lists.erase(original);
      } else {
        lists[original] = std::move(list);
      }
    }
    // The same holds for groups: the last one of a name replaces the earlier one whole, and an
    // empty one removes it.
    if (lists.empty()) {
      duplicates.erase(*group);
    } else {
      duplicates[*group] = std::move(lists);
    }
  }
  duplicates_ = std::move(duplicates);
  if (node_count == 0) DeferIndexCheck(in);
}

void Graph::DeferIndexCheck(Decoder& in) {
  // Read before the node list: the indexes are checked once the enclosing object has ended (by
  // then the member's reading has let the lock go).
  in.DeferUntilObjectEnd([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      platform::concurrency::ReaderLock lock(self->mu_);
      self->CheckIndexes();
    }
  });
}

// The caller holds mu_, for reading or writing. The first index outside the node list throws, and
// nothing is changed.
void Graph::CheckIndexes() const {
  const size_t n = nodes_.size();
  auto check = [n](uint64_t idx) {
    if (idx >= n) {
      throw errors::Errorf("node index {} is beyond the {} nodes of the graph", idx, n);
    }
  };
  for (const auto& [rule, slots] : edges_) {
    for (size_t i = 0; i < slots.size(); ++i) {
      // An empty slot past the last node refers to nothing, so it is no error.
      if (slots[i].empty()) continue;
      check(i);
      for (uint32_t entry : slots[i]) check(Neighbor(entry));
    }
  }
  // Waiting edges have no slots yet, so both of their ends are checked here.
  for (const auto& [rule, list] : unplaced_edges_) {
    for (const UnplacedEdge& e : list) {
      check(e.a);
      check(e.b);
    }
  }
  for (const auto& [rule, list] : cliques_) {
    for (const Clique& c : list) {
      for (uint32_t m : c.nodes) check(m);
    }
  }
  for (const auto& [group, lists] : duplicates_) {
    for (const auto& [original, list] : lists) {
      check(original);
      for (uint32_t d : list) check(d);
    }
  }
}

namespace {

// The tag ties the hook to one member, and decide returns true to have that member skipped.
DecodeHook Hook(std::string_view tag, std::function<bool(const graph::Graph&)> decide) {
  return DecodeHook{std::string(tag), std::move(decide), {}};
}
bool Always(const graph::Graph&) { return true; }

}  // namespace

// The decision is made before the graph's lock is taken, so decide may call methods that lock the
// graph. Skipping the edges leaves the "cliques" member to be read as usual.
DecodeHook ConditionalSkipEdges(std::function<bool(const graph::Graph&)> decide) {
  return Hook(kEdgesMemberTag, std::move(decide));
}
DecodeHook ConditionalSkipCliques(std::function<bool(const graph::Graph&)> decide) {
  return Hook(kCliquesMemberTag, std::move(decide));
}
DecodeHook ConditionalSkipDuplicates(std::function<bool(const graph::Graph&)> decide) {
  return Hook(kDuplicatesMemberTag, std::move(decide));
}
// These three skip their member whatever the graph holds.
const DecodeHook SkipEdges = Hook(kEdgesMemberTag, Always);
const DecodeHook SkipCliques = Hook(kCliquesMemberTag, Always);
const DecodeHook SkipDuplicates = Hook(kDuplicatesMemberTag, Always);

}  // namespace graph::cbgc

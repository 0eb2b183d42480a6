/*
 * Keeps an entity's graph together with its bans, pending updates and times, and moves the whole
 * as one JSON object. Graph operations pass through to the held graph after a check that there is
 * one. Reading is a single pass over the members in text order: the first one that reveals the
 * graph's form creates the graph, graph members met earlier wait in a map until then, and later
 * ones go straight in. The decode hooks let a reader pass over the bulky graph members, judging by
 * the node IDs read so far.
 */
#include "core/pkg/model/header.h"

#include <map>
#include <unordered_set>

#include "graph/cbgc/graph.h"
#include "graph/elist/graph.h"
#include "platform/errors/errors.h"
#include "platform/timefmt/timefmt.h"
#include "plugin-api/decode.h"

namespace core::model {

namespace errors = platform::errors;
using platform::json::Json;

std::vector<std::string> ConnectionBans::IDs() const {
  std::vector<std::string> ids;
  ids.reserve(size());
  for (const auto& ban : *this) ids.push_back(ban.Other);
  return ids;
}

size_t ConnectionBans::Forget(std::string_view other) {
  return std::erase_if(*this,
                       [other](const api::ConnectionBan& ban) { return ban.Other == other; });
}

// The forwarding methods all reach the graph through here, so a header without one throws instead
// of dereferencing null. The method can be const and still hand out a mutable graph, because the
// constness of a shared pointer does not extend to what it points to.
graph::Graph& EntityHeader::G() const {
  if (!Graph) throw errors::Error("entity header holds no graph");
  return *Graph;
}

void EntityHeader::AddDuplicate(const std::string& original, const std::string& duplicate,
                                const std::string& group) {
  G().AddDuplicate(original, duplicate, group);
}
void EntityHeader::AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                           uint8_t score) {
  G().AddEdge(a, b, rule_id, score);
}
void EntityHeader::AddNodes(const std::vector<std::string>& ids) { G().AddNodes(ids); }
std::shared_ptr<graph::Graph> EntityHeader::Compress() { return G().Compress(); }
std::vector<std::vector<std::string>> EntityHeader::ConnectedComponents() const {
  return G().ConnectedComponents();
}
graph::DuplicateMap EntityHeader::Duplicates() const { return G().Duplicates(); }
graph::EdgeList EntityHeader::Edges() const { return G().Edges(); }
graph::EdgeList EntityHeader::EdgesN(int64_t n) const { return G().EdgesN(n); }
bool EntityHeader::HasNode(const std::string& id) const { return G().HasNode(id); }
void EntityHeader::MarshalInlineJSONTo(platform::json::Writer& out) const {
  G().MarshalInlineJSONTo(out);
}
std::shared_ptr<graph::Graph> EntityHeader::Merge(const graph::Graph& other) {
  return G().Merge(other);
}
size_t EntityHeader::NodeCount() const { return G().NodeCount(); }
std::vector<std::string> EntityHeader::Nodes() const { return G().Nodes(); }
int64_t EntityHeader::RemoveEdges(const std::string& a, const std::string& b) {
  return G().RemoveEdges(a, b);
}
graph::RemoveNodesResult EntityHeader::RemoveNodes(const graph::RulesPerGroup& rules_per_group,
                                                   const std::vector<std::string>& ids) {
  return G().RemoveNodes(rules_per_group, ids);
}
const graph::Graph* EntityHeader::Self() const { return G().Self(); }
std::vector<std::shared_ptr<graph::Graph>> EntityHeader::Split() { return G().Split(); }
void EntityHeader::UnmarshalInlineJSONFrom(graph::Decoder& in, std::string_view key) {
  G().UnmarshalInlineJSONFrom(in, key);
}

namespace {

// Looks at the concrete class of g itself. A graph wrapped in a further EntityHeader would not
// count as compressed, so Graph should hold the bare graph.
bool IsCompressed(const graph::Graph& g) {
  return dynamic_cast<const graph::cbgc::Graph*>(&g) != nullptr;
}

std::string_view TypeName(const graph::Graph& g) {
  return IsCompressed(g) ? "*cbgc.Graph" : "*elist.Graph";
}

[[noreturn]] void AlreadyAssumed(const graph::Graph& g) {
  throw errors::Errorf("unexpected property, type was already assumed to be {}", TypeName(g));
}

}  // namespace

void EntityHeader::MarshalJSONTo(platform::json::Writer& out) const {
  const graph::Graph& g = G();
  out.BeginObject();
  // Written ahead of the graph's own members, so that the reader knows the form before it meets
  // them and has nothing to hold back.
  if (IsCompressed(g)) out.Key("type").String("cbgc");
  g.MarshalInlineJSONTo(out);
  out.Key("connectionBans").BeginArray();
  for (const auto& ban : ConnectionBans) api::WriteConnectionBan(out, ban);
  out.EndArray();
  if (!PendingUpdates.empty()) {
    out.Key("pendingUpdates").BeginArray();
    for (const auto& ref : PendingUpdates) out.String(ref);
    out.EndArray();
  }
  out.Key("createTimestamp").String(Created);
  out.Key("updateTimestamp").String(Updated);
  out.EndObject();
}

void EntityHeader::UnmarshalJSONFrom(graph::Decoder& in) {
  // From here on a null Graph means that the form is still unknown, and the branches below rely on
  // that. If reading throws, the old graph is already gone.
  Graph.reset();
  in.ReadObjectStart();
  // One value is kept per name, the last one met, and the replay runs in name order, not text
  // order: "edges" goes into the graph before "nodes".
  std::map<std::string, Json> held;  // members met before the graph's form was known
  while (std::optional<std::string> name = in.ReadMemberName()) {
    if (*name == "type") {
      // Refused even when the type agrees with the graph: "recordIDs" followed by type "elist"
      // throws, since the first of them has already made the graph.
      if (Graph) AlreadyAssumed(*Graph);
      std::string type = in.ReadString();
      if (type == "cbgc") {
        Graph = graph::cbgc::NewGraph();
      } else if (type == "elist") {
        Graph = graph::elist::NewGraph();
      } else {
        throw errors::Errorf("unexpected value {}", type);
      }
    } else if (*name == "recordIDs") {
      // This member settles the form by itself. When it occurs again, or follows type "elist", it
      // is read into the graph that exists already.
      if (!Graph) {
        Graph = graph::elist::NewGraph();
      } else if (IsCompressed(*Graph)) {
        AlreadyAssumed(*Graph);
      }
      Graph->UnmarshalInlineJSONFrom(in, *name);
    } else if (*name == "connectionBans") {
      Json value = in.ReadValue();
      model::ConnectionBans bans;
      if (!value.is_null()) {
        if (!value.is_array()) throw errors::Error("cannot read connectionBans: expected an array");
        for (const Json& item : value) bans.push_back(api::ConnectionBanFromJson(item));
      }
      ConnectionBans = std::move(bans);
    } else if (*name == "pendingUpdates") {
      Json value = in.ReadValue();
      PendingUpdates = value.is_null() ? std::vector<std::string>{}
                                       : plugin_api::decode::Strings(value, "pendingUpdates");
    } else if (*name == "createTimestamp") {
      // A null time leaves the field as it was, whereas a null for the bans or the pending updates
      // empties the list.
      if (!in.ReadNull()) Created = in.ReadString();
    } else if (*name == "updateTimestamp") {
      if (!in.ReadNull()) Updated = in.ReadString();
    } else if (Graph) {
      Graph->UnmarshalInlineJSONFrom(in, *name);
    } else {
      held[*name] = in.ReadValue();
    }
    // Runs after each member, so held members enter the graph as soon as its form is known and
    // before the next member is read.
    if (Graph && !held.empty()) {
      // Replayed with default settings: the caller's decode hooks do not reach these members.
      // The checks a member defers to the end of its object run at the end of this header, as
      // they would for the member read in place.
      for (const auto& [key, value] : held) {
        graph::Decoder replay(graph::Decoder::kParsed, value);
        Graph->UnmarshalInlineJSONFrom(replay, key);
        // Moved to the outer decoder because replay ends with this iteration. A held edge may name
        // a node whose list comes later in the text, so its index can be judged only at the end of
        // the header.
        for (auto& check : replay.TakeUnplacedChecks()) in.DeferUntilObjectEnd(std::move(check));
      }
      held.clear();
    }
  }
  if (!Graph)
    throw errors::Error("unable to determine graph type: no relevant properties were found");
}

std::shared_ptr<EntityHeader> NewEntityHeader() {
  return NewEntityHeaderWithGraph(graph::elist::NewGraph());
}

std::shared_ptr<EntityHeader> NewEntityHeaderWithGraph(std::shared_ptr<graph::Graph> g) {
  auto h = std::make_shared<EntityHeader>();
  h->Graph = std::move(g);
  h->Created = platform::timefmt::Format(platform::timefmt::Clock::now());
  // Copied rather than read from the clock again, so that a new header has two equal times.
  h->Updated = h->Created;
  return h;
}

namespace {

// True (skip) unless two nodes are versions of one record. The hooks below share one decision per
// graph, taken when its first large member is reached: a foreign writer may put nodes after a
// large member, and a graph must not come out with its edges skipped but its duplicates read.
bool SkipLargeMembers(const graph::Graph& g) {
  std::unordered_set<std::string> ids;
  for (const std::string& node : g.Nodes()) {
    // The record ID is the part before the first colon, or the whole node when there is none. With
    // nodes "r1", "r2" and "r1:2", the third is cut to "r1", the insert fails, and the answer is
    // false: the large members are read. A graph without nodes answers true.
    if (!ids.insert(node.substr(0, node.find(':'))).second) return false;
  }
  return true;
}

}  // namespace

graph::DecodeHooks SkipEdges() {
  graph::DecodeHooks hooks = {
      graph::cbgc::ConditionalSkipEdges(SkipLargeMembers),
      graph::cbgc::ConditionalSkipCliques(SkipLargeMembers),
      graph::cbgc::ConditionalSkipDuplicates(SkipLargeMembers),
      graph::elist::ConditionalSkipEdges(SkipLargeMembers),
      graph::elist::ConditionalSkipDuplicates(SkipLargeMembers),
  };
  for (graph::DecodeHook& hook : hooks) hook.once_group = "large graph members";
  return hooks;
}

}  // namespace core::model

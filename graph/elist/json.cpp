// The JSON members of the edge-list graph: records by reference, edges as strings.
#include <charconv>
#include <mutex>

#include "graph/elist/graph.h"
#include "platform/errors/errors.h"

namespace graph::elist {

namespace errors = platform::errors;
using platform::json::Writer;

namespace {

// Any colon in the ID counts as an existing version: "a" is written as "a:0", "b:2" stays as it
// is.
void AppendWithVersion(std::string& out, const std::string& id) {
  out += id;
  if (id.find(':') == std::string::npos) out += ":0";
}

// Splits text at ':' into at most max parts; the last part keeps any further colons.
std::vector<std::string_view> SplitN(std::string_view text, size_t max) {
  std::vector<std::string_view> parts;
  // Stops one part short of max so that the rest becomes the last part: with max 6,
  // "a:0:b:0:R:7:8" ends in "7:8". The result holds at least one part, even for empty text, so
  // callers may read parts[0].
  while (parts.size() + 1 < max) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    parts.push_back(text.substr(0, colon));
    text.remove_prefix(colon + 1);
  }
  parts.push_back(text);
  return parts;
}

// The counterpart of AppendWithVersion: "a" with "0" gives "a", "a" with "1" gives "a:1". Without
// dropping the 0, an ID read back would name a different node than the one written.
std::string JoinVersion(std::string_view id, std::string_view version) {
  std::string out(id);
  if (version != "0") {
    out += ':';
    out += version;
  }
  return out;
}

}  // namespace

std::string MarshalEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                        uint8_t score) {
  std::string out;
  // The 10 extra characters cover the longest case: two added ":0" (4), three separators (3) and a
  // score of three digits (3).
  out.reserve(a.size() + b.size() + rule_id.size() + 10);
  AppendWithVersion(out, a);
  out += ':';
  AppendWithVersion(out, b);
  out += ':';
  out += rule_id;
  out += ':';
  out += std::to_string(score);
  return out;
}

ParsedEdge UnmarshalEdge(std::string_view text) {
  // The parts are views into text; the assignments below copy them, so the returned edge does not
  // depend on the caller's buffer.
  std::vector<std::string_view> parts = SplitN(text, 6);
  ParsedEdge edge;
  // The number of fields alone decides the form. Four fields fit none of them, so "a:0:b:R", with
  // a version on one end only, is rejected.
  switch (parts.size()) {
    case 3:
      edge.a = parts[0];
      edge.b = parts[1];
      edge.rule_id = parts[2];
      return edge;
    case 5:
    case 6:
      edge.a = JoinVersion(parts[0], parts[1]);
      edge.b = JoinVersion(parts[2], parts[3]);
      edge.rule_id = parts[4];
      break;
    default:
      throw errors::Errorf("invalid edge \"{}\": expected 3, 5 or 6 fields separated by colons",
                           text);
  }
  if (parts.size() == 6) {
    std::string_view digits = parts[5];
    int64_t score = 0;
    const char* begin = digits.data();
    const char* end = digits.data() + digits.size();
    // from_chars accepts a minus sign but no plus sign, so a leading plus is stepped over: "+70"
    // reads as 70.
    if (!digits.empty() && *begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, score);
    if (ec == std::errc::result_out_of_range) {
      throw errors::Errorf("invalid score \"{}\" of edge \"{}\": value out of range", digits, text);
    }
    // from_chars stops at the first character that is not a digit, so comparing ptr with end is
    // what rejects trailing text such as "7:8". An empty field or a lone "+" fails here as well.
    if (ec != std::errc() || ptr != end || begin == end) {
      throw errors::Errorf("invalid score \"{}\" of edge \"{}\": invalid syntax", digits, text);
    }
    // Scores are 0 to 100; others are taken as the nearest bound.
    edge.score = score < 0 ? 0 : cbgc::ClampScore(static_cast<uint64_t>(score));
  }
  return edge;
}

// Two fields are read as group and original, so a versioned original needs its group in front:
// "o:3" means original "3" in group "o", while ":o:3" means "o:3" in the default group.
std::pair<std::string, std::string> UnmarshalDuplicateKey(std::string_view name) {
  std::vector<std::string_view> parts = SplitN(name, 3);
  switch (parts.size()) {
    case 1:
      return {std::string(), std::string(parts[0])};
    case 2:
      return {std::string(parts[0]), std::string(parts[1])};
    default:
      return {std::string(parts[0]), JoinVersion(parts[1], parts[2])};
  }
}

void Graph::MarshalInlineJSONTo(Writer& out) const {
  // Held for the whole write, so nodes, edges and duplicates all come from the same wrapped graph.
  platform::concurrency::ReaderLock lock(mu_);
  out.Key("recordIDs").BeginArray();
  for (const auto& id : u_->Nodes()) out.String(id);
  out.EndArray();
  out.Key("edges").BeginArray();
  // A negative count asks for all edges, including those implied by cliques, so the output needs
  // no clique notation. The cast relies on the wrapped graph handing out only its own edge type.
  for (const auto& edge : u_->EdgesN(-1)) {
    const auto& e = static_cast<const cbgc::Edge&>(*edge);
    out.String(MarshalEdge(e.A(), e.B(), e.RuleID(), e.Score()));
  }
  out.EndArray();
  out.Key("duplicates").BeginObject();
  for (const auto& [group, originals] : u_->Duplicates()) {
    for (const auto& [original, duplicates] : originals) {
      // The colon is written even for the empty group, giving ":a:0". The reader then finds three
      // fields and does not take the original for a group.
      std::string name = group;
      name += ':';
      AppendWithVersion(name, original);
      out.Key(name).BeginArray();
      for (const auto& d : duplicates) out.String(d);
      out.EndArray();
    }
  }
  out.EndObject();
}

void Graph::MarshalJSONTo(Writer& out) const {
  out.BeginObject();
  MarshalInlineJSONTo(out);
  out.EndObject();
}

void Graph::UnmarshalJSONFrom(Decoder& in) {
  // Members are applied in the order they arrive, so recordIDs placed first settles the node order
  // before edges or duplicates add nodes of their own.
  in.ExpectObjectStart();
  while (auto name = in.ReadMemberName()) UnmarshalInlineJSONFrom(in, *name);
}

void Graph::UnmarshalInlineJSONFrom(Decoder& in, std::string_view key) {
  // The wrapped graph has its own lock; this one only guards which graph is wrapped.
  const std::shared_ptr<cbgc::Graph> wrapped = Wrapped();
  // The shared pointer above keeps the graph alive while this reference is in use. Since mu_ is
  // not held, a skip hook that receives this graph can call its operations.
  cbgc::Graph& g = *wrapped;
  if (key == "recordIDs") {
    if (in.ReadNull()) return;
    // Gathers all IDs first, so a bad element makes the read fail before any node of the list is
    // added.
    std::vector<std::string> ids;
    in.ReadArrayStart();
    while (in.NextElement()) ids.push_back(in.ReadString());
    g.AddNodes(ids);
  } else if (key == "edges") {
    if (in.ShouldSkip(kEdgesMemberTag, *this)) return in.SkipValue();
    in.ExpectArrayStart();
    // Edges are added as they are read, so those before a malformed one are already in the graph
    // when the error is thrown.
    while (in.NextElement()) {
      ParsedEdge edge = UnmarshalEdge(in.ReadString());
      g.AddEdge(edge.a, edge.b, edge.rule_id, edge.score);
    }
  } else if (key == "duplicates") {
    if (in.ShouldSkip(kDuplicatesMemberTag, *this)) return in.SkipValue();
    // Collected in full before anything is added, so an error inside this member leaves no
    // duplicates from it behind. A vector keeps the members in document order.
    std::vector<std::pair<std::string, std::vector<std::string>>> members;
    in.ReadObjectStart();
    while (auto name = in.ReadMemberName()) {
      std::vector<std::string> duplicates;
      // A null list counts as an empty one.
      if (!in.ReadNull()) {
        in.ReadArrayStart();
        while (in.NextElement()) duplicates.push_back(in.ReadString());
      }
      members.emplace_back(std::move(*name), std::move(duplicates));
    }
    for (const auto& [name, duplicates] : members) {
      auto [group, original] = UnmarshalDuplicateKey(name);
      for (const auto& d : duplicates) g.AddDuplicate(original, d, group);
    }
  } else {
    in.SkipValue();
  }
}

namespace {

bool Always(const graph::Graph&) { return true; }

}  // namespace

// Ties the decision to the tag that UnmarshalInlineJSONFrom asks about before it reads the edges.
DecodeHook ConditionalSkipEdges(std::function<bool(const graph::Graph&)> decide) {
  return DecodeHook{std::string(kEdgesMemberTag), std::move(decide), {}};
}
DecodeHook ConditionalSkipDuplicates(std::function<bool(const graph::Graph&)> decide) {
  return DecodeHook{std::string(kDuplicatesMemberTag), std::move(decide), {}};
}
// A const at namespace scope is normally private to its source file; the extern declaration in the
// header is what makes this one visible to others.
const DecodeHook SkipEdges{std::string(kEdgesMemberTag), Always, {}};
const DecodeHook SkipDuplicates{std::string(kDuplicatesMemberTag), Always, {}};

}  // namespace graph::elist

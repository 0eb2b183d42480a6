/*
 * Converts the dispatcher's enumerations to and from text and the disassemble request to and from
 * JSON. One table per enumeration serves both directions, so ToString and the matching Parse
 * function can't disagree about a spelling. The request writer emits its four keys whatever they
 * hold, with null for what is empty or absent, and the reader turns those nulls back into empty
 * lists or an absent meta, so a written request reads back equal.
 */
#include "plugin-api/dispatcher/types.h"

#include "platform/errors/errors.h"
#include "platform/text/text.h"
#include "plugin-api/decode.h"

namespace plugin_api::dispatcher {
namespace {

// Scans the table for an exact, case-sensitive match, so "READY" parses but "ready" throws. Taking
// the array by reference lets N be deduced, which spares callers a separate length.
template <typename Enum, size_t N>
Enum ParseEnum(std::string_view text, const std::pair<std::string_view, Enum> (&values)[N],
               std::string_view what) {
  for (const auto& [name, value] : values) {
    if (name == text) return value;
  }
  throw platform::errors::Errorf("{} is not a valid {}", platform::text::Quote(text), what);
}

constexpr std::pair<std::string_view, AssemblyState> kStates[] = {
    {"READY", AssemblyState::kReady}, {"IN_PROGRESS", AssemblyState::kInProgress}};
constexpr std::pair<std::string_view, EntitySortField> kFields[] = {
    {"id", EntitySortField::kID}, {"hitScore", EntitySortField::kHitScore}};
constexpr std::pair<std::string_view, EntitySortDirection> kDirections[] = {
    {"ASC", EntitySortDirection::kAsc}, {"DESC", EntitySortDirection::kDesc}};

// The reverse scan over the same table. The returned view points into a string literal and stays
// valid for the whole run. A value without a row gives an empty view instead of an error, so a new
// enumerator needs its row added above.
template <typename Enum, size_t N>
std::string_view Name(Enum value, const std::pair<std::string_view, Enum> (&values)[N]) {
  for (const auto& [name, v] : values) {
    if (v == value) return name;
  }
  return "";
}

}  // namespace

std::string_view ToString(AssemblyState state) { return Name(state, kStates); }
std::string_view ToString(EntitySortField field) { return Name(field, kFields); }
std::string_view ToString(EntitySortDirection direction) { return Name(direction, kDirections); }

AssemblyState ParseAssemblyState(std::string_view text) {
  return ParseEnum(text, kStates, "assembly state");
}
EntitySortField ParseEntitySortField(std::string_view text) {
  return ParseEnum(text, kFields, "entity sort field");
}
EntitySortDirection ParseEntitySortDirection(std::string_view text) {
  return ParseEnum(text, kDirections, "entity sort direction");
}

void WriteDisassembleInput(platform::json::Writer& w, const DisassembleInput& input) {
  w.BeginObject();
  w.Key("edges");
  // Edges are written by hand because WriteStrings takes plain strings; the null for an empty list
  // matches what WriteStrings does with default options for recordIDs below.
  if (input.Edges.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const DisassembleEdge& edge : input.Edges) {
      w.BeginObject().Key("a").String(edge.A).Key("b").String(edge.B).EndObject();
    }
    w.EndArray();
  }
  w.Key("recordIDs");
  WriteStrings(w, input.RecordIDs, MarshalOptions{});
  w.Key("createConnectionBan").Bool(input.CreateConnectionBan);
  w.Key("meta");
  if (input.Meta) {
    w.BeginObject();
    w.Key("user").String(input.Meta->User);
    w.Key("reason").String(input.Meta->Reason);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
}

std::string MarshalDisassembleInput(const DisassembleInput& input) {
  platform::json::Writer w;
  WriteDisassembleInput(w, input);
  return w.Take();
}

DisassembleInput DisassembleInputFromJson(const Json& json) {
  DisassembleInput input;
  constexpr std::string_view kWhat = "disassemble request";
  // A missing member leaves the field at its default, here an empty list, and so does the null
  // that the writer emits.
  if (const Json* edges = decode::Member(json, "edges", kWhat)) {
    if (!edges->is_array()) {
      throw platform::errors::Error("cannot read disassemble request edges: expected an array");
    }
    for (const Json& e : *edges) {
      // An edge object lacking "a" or "b" is still added, with an empty string on that side;
      // checking the references is left to the dispatcher.
      DisassembleEdge edge;
      if (const Json* a = decode::Member(e, "a", "disassemble edge")) {
        edge.A = decode::String(*a, "disassemble edge a");
      }
      if (const Json* b = decode::Member(e, "b", "disassemble edge")) {
        edge.B = decode::String(*b, "disassemble edge b");
      }
      input.Edges.push_back(std::move(edge));
    }
  }
  if (const Json* ids = decode::Member(json, "recordIDs", kWhat)) {
    input.RecordIDs = decode::Strings(*ids, "disassemble request recordIDs");
  }
  if (const Json* ban = decode::Member(json, "createConnectionBan", kWhat)) {
    input.CreateConnectionBan = decode::Bool(*ban, "disassemble request createConnectionBan");
  }
  if (const Json* meta = decode::Member(json, "meta", kWhat)) {
    // Filled locally and moved in at the end, so "meta":{} gives a present meta with two empty
    // strings, while null leaves Meta absent.
    DisassembleMeta m;
    if (const Json* user = decode::Member(*meta, "user", "disassemble meta")) {
      m.User = decode::String(*user, "disassemble meta user");
    }
    if (const Json* reason = decode::Member(*meta, "reason", "disassemble meta")) {
      m.Reason = decode::String(*reason, "disassemble meta reason");
    }
    input.Meta = std::move(m);
  }
  return input;
}

}  // namespace plugin_api::dispatcher

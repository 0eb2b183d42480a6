/*
 * Builds the events that tell of created, updated, merged, split and deleted entities, and
 * converts them to JSON and back. The constructors first reduce record references to bare IDs,
 * through One for a single info or FilterRecordVersions for a list, and hand the result to
 * NewEvent, which adds the type and the current time. Filtering happens only on that path: an
 * event read from JSON or filled in by hand keeps its lists as given. ObsoleteIDs gathers from the
 * finished event what no longer exists.
 */
#include "core/pkg/api/entity_event.h"

#include <string_view>
#include <unordered_set>

#include "platform/timefmt/timefmt.h"
#include "plugin-api/decode.h"

namespace core::api {

namespace decode = plugin_api::decode;
using platform::json::Json;
using platform::json::Writer;

namespace {

// The record ID of a record reference: the text before the first colon. Malformed versions are
// not looked at, so stripping never fails.
std::string_view BareID(std::string_view reference) {
  // Without a colon, find returns npos and substr takes the whole text: "b:2" gives "b" and "a"
  // stays "a". The result is a view, valid only as long as the text behind reference.
  return reference.substr(0, reference.find(':'));
}

// The bare IDs of refs, each once, in order, leaving out those in present (when given); collect
// (when given) receives views of them into refs, which must outlive it.
std::vector<std::string> Distinct(const std::vector<std::string>& refs,
                                  const std::unordered_set<std::string_view>* present,
                                  std::unordered_set<std::string_view>* collect) {
  std::vector<std::string> out;
  if (refs.empty()) return out;
  out.reserve(refs.size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(refs.size());
  for (const std::string& ref : refs) {
    const std::string_view id = BareID(ref);
    if (present != nullptr && present->count(id) > 0) continue;
    // The first occurrence decides the position: {"a", "b:1", "b:2"} gives {"a", "b"}, since the
    // insert of the second "b" fails.
    if (!seen.insert(id).second) continue;
    if (collect != nullptr) collect->insert(id);
    out.emplace_back(id);
  }
  return out;
}

// Bare IDs, each once; an obsolete ID still present in any info of the call is dropped.
void FilterRecordVersions(std::vector<EntityInfo>& infos) {
  bool any_obsolete = false;
  // The present IDs serve only to thin out obsolete lists, so collecting them is skipped when
  // every such list is empty.
  for (const EntityInfo& info : infos) any_obsolete |= !info.ObsoleteRecordIDs.empty();
  // The present IDs are views into the infos' lists: those are replaced only at the end.
  std::unordered_set<std::string_view> present;
  std::vector<std::vector<std::string>> ids(infos.size());
  std::vector<std::vector<std::string>> obsolete(infos.size());
  // This pass must finish for all infos before the next one starts, because an ID obsolete in one
  // info may be present in a later one. With e1 holding {a, b} and e2 holding {c} with obsolete
  // {b:3, d}, present becomes {a, b, c} and e2 keeps only d as obsolete.
  for (size_t i = 0; i < infos.size(); ++i) {
    ids[i] = Distinct(infos[i].RecordIDs, nullptr, any_obsolete ? &present : nullptr);
  }
  for (size_t i = 0; i < infos.size(); ++i) {
    obsolete[i] = Distinct(infos[i].ObsoleteRecordIDs, &present, nullptr);
  }
  for (size_t i = 0; i < infos.size(); ++i) {
    // These assignments destroy the strings that present points into, so nothing may look anything
    // up in present from here on.
    infos[i].RecordIDs = std::move(ids[i]);
    infos[i].ObsoleteRecordIDs = std::move(obsolete[i]);
  }
}

// Does no filtering, so callers pass lists that are already stripped. Data is set even when both
// lists are empty, and URL stays unset.
EntityEvent NewEvent(std::string_view type, std::vector<EntityInfo> entities,
                     std::vector<EntityInfo> obsolete) {
  EntityEvent ev;
  ev.Type = type;
  ev.Timestamp = platform::timefmt::Format(platform::timefmt::Clock::now());
  ev.Data = EntityEventData{std::move(entities), std::move(obsolete)};
  return ev;
}

// FilterRecordVersions of a list of info alone, without copying its lists first.
std::vector<EntityInfo> One(const EntityInfo& info) {
  std::unordered_set<std::string_view> present;
  const bool any_obsolete = !info.ObsoleteRecordIDs.empty();
  EntityInfo out{.ID = info.ID, .Insights = info.Insights};
  // Record IDs go first because this call fills present for the next one. The views point into
  // info, not into out, so moving out later does not disturb them.
  out.RecordIDs = Distinct(info.RecordIDs, nullptr, any_obsolete ? &present : nullptr);
  out.ObsoleteRecordIDs = Distinct(info.ObsoleteRecordIDs, &present, nullptr);
  std::vector<EntityInfo> infos;
  // Moved in with push_back, since an initializer list would copy the info.
  infos.push_back(std::move(out));
  return infos;
}

// An empty ID list is written as [], unlike an empty list of infos, which becomes null.
void WriteIDs(Writer& w, const std::vector<std::string>& ids) {
  w.BeginArray();
  for (const auto& id : ids) w.String(id);
  w.EndArray();
}

void WriteInfos(Writer& w, const std::vector<EntityInfo>& infos) {
  if (infos.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const EntityInfo& info : infos) {
    w.BeginObject();
    w.Key("id").String(info.ID);
    w.Key("recordIDs");
    WriteIDs(w, info.RecordIDs);
    w.Key("obsoleteRecordIDs");
    WriteIDs(w, info.ObsoleteRecordIDs);
    w.Key("insights").Value(info.Insights);
    w.EndObject();
  }
  w.EndArray();
}

std::vector<EntityInfo> InfosFromJson(const Json* json, std::string_view where) {
  std::vector<EntityInfo> infos;
  // No member means an empty list, not an error; a value that reaches the check below must be an
  // array.
  if (json == nullptr) return infos;
  if (!json->is_array()) throw platform::errors::Errorf("cannot read {}: expected an array", where);
  for (const Json& item : *json) {
    // A member that is absent leaves its field at the default, so an info without an "id" is
    // accepted with an empty ID.
    EntityInfo info;
    if (const auto* v = decode::Member(item, "id", "entity info")) {
      info.ID = decode::String(*v, "entity info id");
    }
    if (const auto* v = decode::Member(item, "recordIDs", "entity info")) {
      info.RecordIDs = decode::Strings(*v, "entity info recordIDs");
    }
    if (const auto* v = decode::Member(item, "obsoleteRecordIDs", "entity info")) {
      info.ObsoleteRecordIDs = decode::Strings(*v, "entity info obsoleteRecordIDs");
    }
    if (const auto* v = decode::Member(item, "insights", "entity info")) info.Insights = *v;
    infos.push_back(std::move(info));
  }
  return infos;
}

}  // namespace

EntityEvent NewCreateEntityEvent(const EntityInfo& info) {
  return NewEvent(kEventCreate, One(info), {});
}

EntityEvent NewUpdateEntityEvent(const EntityInfo& info) {
  return NewEvent(kEventUpdate, One(info), {});
}

EntityEvent NewMergeEntityEvent(const EntityInfo& info,
                                const std::vector<std::string>& merged_ids) {
  std::vector<EntityInfo> obsolete;
  obsolete.reserve(merged_ids.size());
  // Gives one info per merged ID, in the given order with repeats kept: the filter below removes
  // repeated record IDs, not repeated entities.
  for (const std::string& id : merged_ids) obsolete.push_back(EntityInfo{.ID = id});
  FilterRecordVersions(obsolete);
  return NewEvent(kEventMerge, One(info), std::move(obsolete));
}

EntityEvent NewSplitEntityEvent(std::vector<EntityInfo> infos) {
  // All infos go through one call, so a record that moved from one of the resulting entities to
  // another is not reported as obsolete.
  FilterRecordVersions(infos);
  return NewEvent(kEventSplit, std::move(infos), {});
}

EntityEvent NewDeleteEntityEvent(const EntityInfo& info) {
  // The entity goes into the obsolete list, so ObsoleteIDs reports its ID. Of its records, that
  // method reports only those in ObsoleteRecordIDs, not those in RecordIDs.
  return NewEvent(kEventDelete, {}, One(info));
}

std::pair<std::vector<std::string>, std::vector<std::string>> EntityEvent::ObsoleteIDs() const {
  std::vector<std::string> entity_ids;
  std::vector<std::string> record_ids;
  if (!Data) return {entity_ids, record_ids};
  // Entities that still stand add only record IDs; their own IDs are not obsolete.
  for (const EntityInfo& info : Data->Entities) {
    record_ids.insert(record_ids.end(), info.ObsoleteRecordIDs.begin(),
                      info.ObsoleteRecordIDs.end());
  }
  for (const EntityInfo& info : Data->ObsoleteEntities) {
    entity_ids.push_back(info.ID);
    record_ids.insert(record_ids.end(), info.ObsoleteRecordIDs.begin(),
                      info.ObsoleteRecordIDs.end());
  }
  return {entity_ids, record_ids};
}

void EntityEvent::WriteJSON(Writer& w) const {
  w.BeginObject();
  w.Key("type").String(Type);
  w.Key("timestamp").String(Timestamp);
  if (Data) {
    w.Key("data").BeginObject();
    w.Key("entities");
    WriteInfos(w, Data->Entities);
    w.Key("obsoleteEntities");
    WriteInfos(w, Data->ObsoleteEntities);
    w.EndObject();
  }
  // Tests presence, not content: a URL set to an empty string is still written.
  if (URL) w.Key("url").String(*URL);
  w.EndObject();
}

std::string EntityEvent::MarshalJSON() const {
  Writer w;
  WriteJSON(w);
  return w.Take();
}

// Absent members keep their defaults. The type is not compared with the known event kinds, and the
// timestamp is kept as text without being parsed.
EntityEvent EntityEventFromJson(const Json& json) {
  EntityEvent ev;
  if (const auto* v = decode::Member(json, "type", "entity event")) {
    ev.Type = decode::String(*v, "entity event type");
  }
  if (const auto* v = decode::Member(json, "timestamp", "entity event")) {
    ev.Timestamp = decode::String(*v, "entity event timestamp");
  }
  if (const auto* v = decode::Member(json, "data", "entity event")) {
    EntityEventData data;
    data.Entities =
        InfosFromJson(decode::Member(*v, "entities", "entity event data"), "entity event entities");
    data.ObsoleteEntities =
        InfosFromJson(decode::Member(*v, "obsoleteEntities", "entity event data"),
                      "entity event obsoleteEntities");
    // Set whenever a "data" member was found, even if both lists in it are missing, so Data can be
    // present and empty.
    ev.Data = std::move(data);
  }
  if (const auto* v = decode::Member(json, "url", "entity event")) {
    ev.URL = decode::String(*v, "entity event url");
  }
  return ev;
}

}  // namespace core::api

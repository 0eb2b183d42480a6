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
  return reference.substr(0, reference.find(':'));
}

void Dedup(std::vector<std::string>& ids, const std::unordered_set<std::string>* present,
           std::unordered_set<std::string>* collect) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const std::string& ref : ids) {
    std::string id(BareID(ref));
    if (present != nullptr && present->count(id) > 0) continue;
    if (!seen.insert(id).second) continue;
    if (collect != nullptr) collect->insert(id);
    out.push_back(std::move(id));
  }
  ids = std::move(out);
}

// Bare IDs, each once; an obsolete ID still present in any info of the call is dropped.
void FilterRecordVersions(std::vector<EntityInfo>& infos) {
  std::unordered_set<std::string> present;
  for (EntityInfo& info : infos) Dedup(info.RecordIDs, nullptr, &present);
  for (EntityInfo& info : infos) Dedup(info.ObsoleteRecordIDs, &present, nullptr);
}

EntityEvent NewEvent(std::string_view type, std::vector<EntityInfo> entities,
                     std::vector<EntityInfo> obsolete) {
  EntityEvent ev;
  ev.Type = type;
  ev.Timestamp = platform::timefmt::Format(platform::timefmt::Clock::now());
  ev.Data = EntityEventData{std::move(entities), std::move(obsolete)};
  return ev;
}

std::vector<EntityInfo> One(const EntityInfo& info) {
  std::vector<EntityInfo> infos{info};
  FilterRecordVersions(infos);
  return infos;
}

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
  if (json == nullptr) return infos;
  if (!json->is_array()) throw platform::errors::Errorf("cannot read {}: expected an array", where);
  for (const Json& item : *json) {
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
  for (const std::string& id : merged_ids) obsolete.push_back(EntityInfo{.ID = id});
  FilterRecordVersions(obsolete);
  return NewEvent(kEventMerge, One(info), std::move(obsolete));
}

EntityEvent NewSplitEntityEvent(std::vector<EntityInfo> infos) {
  FilterRecordVersions(infos);
  return NewEvent(kEventSplit, std::move(infos), {});
}

EntityEvent NewDeleteEntityEvent(const EntityInfo& info) {
  return NewEvent(kEventDelete, {}, One(info));
}

std::pair<std::vector<std::string>, std::vector<std::string>> EntityEvent::ObsoleteIDs() const {
  std::vector<std::string> entity_ids;
  std::vector<std::string> record_ids;
  if (!Data) return {entity_ids, record_ids};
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
  if (URL) w.Key("url").String(*URL);
  w.EndObject();
}

std::string EntityEvent::MarshalJSON() const {
  Writer w;
  WriteJSON(w);
  return w.Take();
}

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
    ev.Data = std::move(data);
  }
  if (const auto* v = decode::Member(json, "url", "entity event")) {
    ev.URL = decode::String(*v, "entity event url");
  }
  return ev;
}

}  // namespace core::api

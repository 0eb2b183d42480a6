// Entity events: what subscribers learn when entities are created, changed, merged, split or
// deleted.
//
// Every info of a new event has passed through version stripping: its record IDs are bare IDs,
// each once, and its obsolete record IDs leave out every ID still present in an info of the same
// call. Events are values; once written to a stream they are shared and never changed.
//
// JSON: {"type", "timestamp", "data" (left out when absent), "url" (left out when absent)};
// "data" is {"entities", "obsoleteEntities"} (an empty list as null); an info is {"id",
// "recordIDs", "obsoleteRecordIDs", "insights"}, "insights" null when it holds nothing.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pkg/client/stream/stream.h"
#include "platform/json/json.h"

namespace core::api {

inline constexpr std::string_view kEventCreate = "CREATE";
inline constexpr std::string_view kEventUpdate = "UPDATE";
inline constexpr std::string_view kEventMerge = "MERGE";
inline constexpr std::string_view kEventSplit = "SPLIT";
inline constexpr std::string_view kEventDelete = "DELETE";

struct EntityInfo {
  std::string ID;
  std::vector<std::string> RecordIDs;
  std::vector<std::string> ObsoleteRecordIDs;
  platform::json::Json Insights;  // never filled by this system: null

  bool operator==(const EntityInfo&) const = default;
};

struct EntityEventData {
  std::vector<EntityInfo> Entities;          // the entities as they now stand
  std::vector<EntityInfo> ObsoleteEntities;  // entities that no longer exist

  bool operator==(const EntityEventData&) const = default;
};

class EntityEvent : public client::stream::StreamValue {
 public:
  std::string Type;
  std::string Timestamp;  // RFC 3339, local zone, at construction
  std::optional<EntityEventData> Data;
  std::optional<std::string> URL;

  // IDs of the obsolete entities; and the obsolete record IDs of every info of "entities", then
  // of every info of "obsoleteEntities", repeats kept.
  std::pair<std::vector<std::string>, std::vector<std::string>> ObsoleteIDs() const;

  std::string MarshalJSON() const override;
  void WriteJSON(platform::json::Writer& w) const;
};

EntityEvent NewCreateEntityEvent(const EntityInfo& info);
EntityEvent NewUpdateEntityEvent(const EntityInfo& info);
// One obsolete info per absorbed entity, holding its ID and two empty lists.
EntityEvent NewMergeEntityEvent(const EntityInfo& info, const std::vector<std::string>& merged_ids);
EntityEvent NewSplitEntityEvent(std::vector<EntityInfo> infos);
EntityEvent NewDeleteEntityEvent(const EntityInfo& info);

// Reads an event by the default rules (member names in any case).
EntityEvent EntityEventFromJson(const platform::json::Json& json);

}  // namespace core::api

// The entity-change events that the subscription delivers, as the core hands them over. An event is
// made once, shared by every subscription and never changed after it has been sent.
#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace server::graph::model {

struct EntityInfo {
  std::string id;
  std::vector<std::string> record_ids;
  std::vector<std::string> obsolete_record_ids;
  std::map<std::string, nlohmann::json> insights;  // not exposed by the schema
};

struct EntityEventData {
  std::vector<EntityInfo> entities;
  std::vector<EntityInfo> obsolete_entities;
};

struct EntityEvent {
  std::string type;       // "CREATE", "UPDATE", "MERGE", "SPLIT" or "DELETE"
  std::string timestamp;  // RFC 3339 text, local time of the process
  std::shared_ptr<const EntityEventData> data;
  std::optional<std::string> url;
};

}  // namespace server::graph::model

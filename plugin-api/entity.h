// The entity as returned to callers, and the small collections and flags around it.
//
// JSON form of an entity: {"id", "records", "edges", "duplicates", "hits", "consistency", "score",
// "hitScore"} in that order. Edges are edge strings, duplicate keys and hit keys are as in
// record_id.h (inside the core with versions, in answers without).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugin-api/record.h"

namespace plugin_api {

using Edges = std::vector<std::string>;
// Duplicate key -> IDs of the records that duplicate that original.
using Duplicates = std::map<std::string, std::vector<std::string>>;
// Record reference -> IDs of the rules that matched it in a search.
using Hits = std::map<std::string, std::vector<std::string>>;
// Parameter name -> any JSON value (an object); read by the search rule set like record data.
using SearchParameters = Json;

// The record IDs of the hit keys with their versions dropped, one per key, in no particular
// order.
std::vector<std::string> HitIDs(const Hits& hits);

struct Entity {
  std::string ID;
  std::vector<Record> Records;
  plugin_api::Edges Edges;
  plugin_api::Duplicates Duplicates;
  plugin_api::Hits Hits;
  double Consistency = 0;
  double Score = 0;
  double HitScore = 0;

  bool operator==(const Entity&) const = default;
};

void WriteEntity(platform::json::Writer& w, const Entity& entity,
                 const MarshalOptions& options = {});
std::string MarshalEntity(const Entity& entity, const MarshalOptions& options = {});
Entity EntityFromJson(const Json& json);

// Which parts of an entity are computed and returned; each flag is absent, true or false, and
// absent is not false.
struct Features {
  std::optional<bool> EntityConsistency;
  std::optional<bool> EntityDuplicates;
  std::optional<bool> EntityEdges;
  std::optional<bool> EntityHits;
  std::optional<bool> EntityHitScore;
  std::optional<bool> EntityRecords;
  std::optional<bool> EntityScore;

  bool operator==(const Features&) const = default;
};

void WriteFeatures(platform::json::Writer& w, const Features& features);
Features FeaturesFromJson(const Json& json);

}  // namespace plugin_api

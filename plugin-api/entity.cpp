/*
 * Writes entities and feature flags as JSON and reads them back, and extracts plain record IDs
 * from search hits. Writers append to a Writer supplied by the caller, so an entity can be nested
 * in a larger document, while MarshalEntity wraps one in its own Writer. Readers start from a
 * default object and overwrite the members they find. Records, string lists and ID parsing are
 * delegated to the record helpers, with the marshal options passed down so that nested collections
 * follow the same rule for empties.
 */
#include "plugin-api/entity.h"

#include "plugin-api/decode.h"
#include "plugin-api/record_id.h"

namespace plugin_api {
namespace {

// Writes null for an absent flag instead of leaving the key out, which keeps absent distinct from
// false after a round trip.
void WriteFlag(platform::json::Writer& w, std::string_view key, const std::optional<bool>& flag) {
  w.Key(key);
  if (flag) {
    w.Bool(*flag);
  } else {
    w.Null();
  }
}

// The key is added to the description so that an error about a wrong kind says which flag was at
// fault.
std::optional<bool> ReadFlag(const Json& json, std::string_view key) {
  if (const Json* v = decode::Member(json, key, "features")) {
    return decode::Bool(*v, "features " + std::string(key));
  }
  return std::nullopt;
}

}  // namespace

// The rule lists play no part. Two keys that differ just in version, such as "a:1" and "a:2", both
// give "a", so the result can hold repeats.
std::vector<std::string> HitIDs(const Hits& hits) {
  std::vector<std::string> ids;
  ids.reserve(hits.size());
  for (const auto& [reference, rules] : hits) ids.push_back(ParseRecordID(reference).ID);
  return ids;
}

void WriteEntity(platform::json::Writer& w, const Entity& entity, const MarshalOptions& options) {
  w.BeginObject();
  w.Key("id").String(entity.ID);
  w.Key("records");
  // Same choice as in WriteStrings, repeated here because the elements are records: an empty list
  // becomes null by default and [] when empty_as_null is false.
  if (entity.Records.empty() && options.empty_as_null) {
    w.Null();
  } else {
    w.BeginArray();
    for (const Record& record : entity.Records) WriteRecord(w, record, options);
    w.EndArray();
  }
  w.Key("edges");
  WriteStrings(w, entity.Edges, options);
  w.Key("duplicates");
  WriteStringLists(w, entity.Duplicates, options);
  w.Key("hits");
  WriteStringLists(w, entity.Hits, options);
  w.Key("consistency").Float(entity.Consistency);
  w.Key("score").Float(entity.Score);
  w.Key("hitScore").Float(entity.HitScore);
  w.EndObject();
}

std::string MarshalEntity(const Entity& entity, const MarshalOptions& options) {
  platform::json::Writer w;
  WriteEntity(w, entity, options);
  return w.Take();
}

// Members are looked up by name, so their order in the input doesn't matter. A missing one keeps
// its default: an empty string or collection, or 0 for the three numbers.
Entity EntityFromJson(const Json& json) {
  Entity entity;
  if (const Json* v = decode::Member(json, "id", "entity"))
    entity.ID = decode::String(*v, "entity id");
  if (const Json* v = decode::Member(json, "records", "entity"))
    entity.Records = RecordsFromJson(*v);
  if (const Json* v = decode::Member(json, "edges", "entity")) {
    entity.Edges = decode::Strings(*v, "entity edges");
  }
  if (const Json* v = decode::Member(json, "duplicates", "entity")) {
    entity.Duplicates = decode::StringLists(*v, "entity duplicates");
  }
  if (const Json* v = decode::Member(json, "hits", "entity")) {
    entity.Hits = decode::StringLists(*v, "entity hits");
  }
  if (const Json* v = decode::Member(json, "consistency", "entity")) {
    entity.Consistency = decode::Float(*v, "entity consistency");
  }
  if (const Json* v = decode::Member(json, "score", "entity")) {
    entity.Score = decode::Float(*v, "entity score");
  }
  if (const Json* v = decode::Member(json, "hitScore", "entity")) {
    entity.HitScore = decode::Float(*v, "entity hitScore");
  }
  return entity;
}

void WriteFeatures(platform::json::Writer& w, const Features& f) {
  w.BeginObject();
  WriteFlag(w, "entityConsistency", f.EntityConsistency);
  WriteFlag(w, "entityDuplicates", f.EntityDuplicates);
  WriteFlag(w, "entityEdges", f.EntityEdges);
  WriteFlag(w, "entityHits", f.EntityHits);
  WriteFlag(w, "entityHitScore", f.EntityHitScore);
  WriteFlag(w, "entityRecords", f.EntityRecords);
  WriteFlag(w, "entityScore", f.EntityScore);
  w.EndObject();
}

// A JSON null in place of the object gives flags that are all absent, the same as an empty object.
Features FeaturesFromJson(const Json& json) {
  Features f;
  f.EntityConsistency = ReadFlag(json, "entityConsistency");
  f.EntityDuplicates = ReadFlag(json, "entityDuplicates");
  f.EntityEdges = ReadFlag(json, "entityEdges");
  f.EntityHits = ReadFlag(json, "entityHits");
  f.EntityHitScore = ReadFlag(json, "entityHitScore");
  f.EntityRecords = ReadFlag(json, "entityRecords");
  f.EntityScore = ReadFlag(json, "entityScore");
  return f;
}

}  // namespace plugin_api

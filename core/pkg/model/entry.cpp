/*
 * Turns repository rows into JSON text and back. Writing streams the members in a fixed order,
 * while reading looks each one up by name in a value that is already parsed, so the order in the
 * text does not matter there. Both directions spell the member names separately: a name changed on
 * one side only would make the field read back as its default or fail.
 */
#include "core/pkg/model/entry.h"

#include "plugin-api/decode.h"

namespace core::model {
namespace {

using platform::json::Json;

// A null pointer from the lookup becomes an empty string here and a zero in IntMember, so the row
// readers need no branches of their own.
std::string StringMember(const Json& json, std::string_view name, std::string_view what) {
  const Json* v = plugin_api::decode::Member(json, name, what);
  return v == nullptr ? "" : plugin_api::decode::String(*v, name);
}

int64_t IntMember(const Json& json, std::string_view name, std::string_view what) {
  const Json* v = plugin_api::decode::Member(json, name, what);
  return v == nullptr ? 0 : plugin_api::decode::Int(*v, name);
}

}  // namespace

std::string MarshalEntityEntry(const EntityEntry& e) {
  platform::json::Writer w;
  w.BeginObject();
  w.Key("id").String(e.ID);
  w.Key("s3Key").String(e.S3Key);
  w.Key("recordCount").Int(e.RecordCount);
  w.Key("created").String(e.Created);
  w.Key("updated").String(e.Updated);
  // Leaving the member out loses nothing: an empty lock and a lookup that finds no member both end
  // as an empty string.
  if (!e.Lock.empty()) w.Key("lockConstraint").String(e.Lock);
  w.EndObject();
  return w.Take();
}

EntityEntry UnmarshalEntityEntry(const Json& json) {
  constexpr std::string_view kWhat = "entity entry";
  EntityEntry e;
  e.ID = StringMember(json, "id", kWhat);
  e.S3Key = StringMember(json, "s3Key", kWhat);
  e.RecordCount = IntMember(json, "recordCount", kWhat);
  e.Created = StringMember(json, "created", kWhat);
  e.Updated = StringMember(json, "updated", kWhat);
  e.Lock = StringMember(json, "lockConstraint", kWhat);
  return e;
}

std::string MarshalRecordEntry(const RecordEntry& e) {
  platform::json::Writer w;
  w.BeginObject();
  w.Key("id").String(e.ID);
  w.Key("version").Int(e.Version);
  w.Key("location").String(e.Location);
  w.Key("created").String(e.Created);
  w.Key("updated").String(e.Updated);
  w.EndObject();
  return w.Take();
}

RecordEntry UnmarshalRecordEntry(const Json& json) {
  constexpr std::string_view kWhat = "record entry";
  RecordEntry e;
  e.ID = StringMember(json, "id", kWhat);
  e.Version = IntMember(json, "version", kWhat);
  e.Location = StringMember(json, "location", kWhat);
  e.Created = StringMember(json, "created", kWhat);
  e.Updated = StringMember(json, "updated", kWhat);
  return e;
}

}  // namespace core::model

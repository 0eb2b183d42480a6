#include "core/pkg/model/entry.h"

#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace core::model {
namespace {

using platform::json::FindMember;
using platform::json::Json;

std::string StringMember(const Json& json, std::string_view name) {
  const Json* v = FindMember(json, name);
  if (v == nullptr || v->is_null()) return "";
  if (!v->is_string()) {
    throw platform::errors::Errorf("cannot read {} of type {} as string", name,
                                   platform::text::TypeName(*v));
  }
  return v->get<std::string>();
}

int64_t IntMember(const Json& json, std::string_view name) {
  const Json* v = FindMember(json, name);
  if (v == nullptr || v->is_null()) return 0;
  if (v->is_number_integer()) return v->get<int64_t>();
  throw platform::errors::Errorf("cannot read {} of type {} as integer", name,
                                 platform::text::TypeName(*v));
}

void RequireObject(const Json& json) {
  if (!json.is_object()) {
    throw platform::errors::Errorf("expected an object, got {}", platform::text::TypeName(json));
  }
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
  if (!e.Lock.empty()) w.Key("lockConstraint").String(e.Lock);
  w.EndObject();
  return w.Take();
}

EntityEntry UnmarshalEntityEntry(const Json& json) {
  RequireObject(json);
  EntityEntry e;
  e.ID = StringMember(json, "id");
  e.S3Key = StringMember(json, "s3Key");
  e.RecordCount = IntMember(json, "recordCount");
  e.Created = StringMember(json, "created");
  e.Updated = StringMember(json, "updated");
  e.Lock = StringMember(json, "lockConstraint");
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
  RequireObject(json);
  RecordEntry e;
  e.ID = StringMember(json, "id");
  e.Version = IntMember(json, "version");
  e.Location = StringMember(json, "location");
  e.Created = StringMember(json, "created");
  e.Updated = StringMember(json, "updated");
  return e;
}

}  // namespace core::model

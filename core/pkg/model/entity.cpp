/*
 * Turns entities into JSON and back, and provides list operations on shared entities. The writing
 * functions go through one helper, so the layout is the same whether or not the header was encoded
 * beforehand. The list operations copy or move pointers, not entities, so a change made through
 * one list shows in the others. The last function edits the holders' headers in place.
 */
#include "core/pkg/model/entity.h"

#include <unordered_set>

#include "platform/errors/errors.h"
#include "plugin-api/decode.h"

namespace core::model {

namespace decode = plugin_api::decode;
using platform::json::Json;

namespace {

// A null header_json means the header is encoded here. Otherwise its text is written as it stands
// and must be one complete JSON value; an entity without a header gets null either way.
void WriteEntityWith(platform::json::Writer& w, const Entity& entity,
                     const std::string_view* header_json) {
  w.BeginObject();
  w.Key("id").String(entity.ID);
  w.Key("s3Key").String(entity.S3Key);
  w.Key("oldS3Key").String(entity.OldS3Key);
  w.Key("lock").String(entity.Lock);
  w.Key("header");
  if (entity.Header && header_json) {
    w.Raw(*header_json);
  } else if (entity.Header) {
    entity.Header->MarshalJSONTo(w);
  } else {
    w.Null();
  }
  w.Key("records");
  if (entity.Records.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& r : entity.Records) plugin_api::WriteRecord(w, r);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace

void WriteEntity(platform::json::Writer& w, const Entity& entity) {
  WriteEntityWith(w, entity, nullptr);
}

void WriteEntity(platform::json::Writer& w, const Entity& entity, std::string_view header_json) {
  WriteEntityWith(w, entity, &header_json);
}

std::string MarshalEntity(const Entity& entity) {
  platform::json::Writer w;
  WriteEntity(w, entity);
  return w.Take();
}

// A member that is not found leaves its field at the default: an empty string, a null header or no
// records.
Entity EntityFromJson(const Json& json) {
  Entity e;
  if (const auto* v = decode::Member(json, "id", "entity")) e.ID = decode::String(*v, "entity id");
  if (const auto* v = decode::Member(json, "s3Key", "entity")) {
    e.S3Key = decode::String(*v, "entity s3Key");
  }
  if (const auto* v = decode::Member(json, "oldS3Key", "entity")) {
    e.OldS3Key = decode::String(*v, "entity oldS3Key");
  }
  if (const auto* v = decode::Member(json, "lock", "entity")) {
    e.Lock = decode::String(*v, "entity lock");
  }
  if (const auto* v = decode::Member(json, "header", "entity")) {
    auto header = NewEntityHeader();
    graph::Decoder in(graph::Decoder::kParsed, *v);
    header->UnmarshalJSONFrom(in);
    e.Header = std::move(header);
  }
  if (const auto* v = decode::Member(json, "records", "entity")) {
    e.Records = plugin_api::RecordsFromJson(*v);
  }
  return e;
}

// The result can be shorter than the list, so positions need not match; repeated IDs stay.
std::vector<std::string> EntityList::IDs() const {
  std::vector<std::string> ids;
  ids.reserve(size());
  for (const auto& e : *this) {
    if (e) ids.push_back(e->ID);
  }
  return ids;
}

EntityList EntityList::Unique() const {
  EntityList out;
  std::unordered_set<std::string> seen;
  for (const auto& e : *this) {
    if (e && seen.insert(e->ID).second) out.push_back(e);
  }
  return out;
}

// One pass, with end as the shrinking bound. For [A, null, B, null, C], C fills slot 1 and end
// drops to 4; slot 3 then has nothing present after it, so end becomes 3 and the list is [A, C,
// B].
EntityList& EntityList::RemoveNil() {
  size_t end = size();
  for (size_t i = 0; i < end; ++i) {
    if ((*this)[i]) continue;
    // Take the last present entry of the remaining range.
    while (end > i + 1 && !(*this)[end - 1]) --end;
    if (end <= i + 1) {
      end = i;
      break;
    }
    (*this)[i] = std::move((*this)[end - 1]);
    (*this)[end - 1] = nullptr;
    --end;
  }
  resize(end);
  return *this;
}

EntityList EntityList::FilterByIDs(const std::vector<std::string>& ids) const {
  std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  EntityList out;
  for (const auto& e : *this) {
    if (e && wanted.count(e->ID) > 0) out.push_back(e);
  }
  return out;
}

void ForgetBansOnMissing(const EntityList& holders, const std::vector<std::string>& named,
                         const EntityList& found) {
  // Comparing counts skips the sets when nothing is missing, which relies on found holding each
  // named entity at most once and nothing else. With named {a, b, c} and found {a, c}, 2 < 3, so
  // bans on b are dropped. A repeated name only leads to the full check.
  if (found.size() >= named.size()) return;
  const std::vector<std::string> present = found.IDs();
  const std::unordered_set<std::string> exists(present.begin(), present.end());
  for (const std::string& id : named) {
    if (exists.contains(id)) continue;
    for (const auto& holder : holders) {
      if (holder && holder->Header) holder->Header->ConnectionBans.Forget(id);
    }
  }
}

}  // namespace core::model

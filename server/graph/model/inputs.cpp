#include "server/graph/model/inputs.h"

namespace server::graph::model {
namespace {

using nlohmann::json;

template <typename T>
void PutOptional(json& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

void PutOptionalTime(json& obj, const char* key, const std::optional<Time>& value) {
  if (value) obj[key] = FormatTime(*value);
}

template <typename T>
json PtrToJSON(const std::shared_ptr<T>& value) {
  return value ? ToJSON(*value) : json(nullptr);
}

}  // namespace

json ToJSON(const AddressInput& v) {
  json obj = json::object();
  PutOptional(obj, "street", v.street);
  PutOptional(obj, "postalCode", v.postal_code);
  PutOptional(obj, "city", v.city);
  PutOptional(obj, "country", v.country);
  PutOptional(obj, "lat", v.lat);
  PutOptional(obj, "lng", v.lng);
  return obj;
}

json ToJSON(const RecordInput& v) {
  json obj = json::object();
  obj["id"] = v.id;
  obj["source"] = v.source;
  PutOptional(obj, "sourceID", v.source_id);
  PutOptional(obj, "firstName", v.first_name);
  PutOptional(obj, "lastName", v.last_name);
  PutOptional(obj, "dateOfBirth", v.date_of_birth);
  PutOptional(obj, "email", v.email);
  PutOptional(obj, "phone", v.phone);
  obj["address"] = PtrToJSON(v.address);
  PutOptionalTime(obj, "recordedAt", v.recorded_at);
  return obj;
}

json ToJSON(const SearchParams& v) {
  json obj = json::object();
  obj["source"] = v.source;
  PutOptional(obj, "sourceID", v.source_id);
  PutOptional(obj, "firstName", v.first_name);
  PutOptional(obj, "lastName", v.last_name);
  PutOptional(obj, "dateOfBirth", v.date_of_birth);
  PutOptional(obj, "email", v.email);
  PutOptional(obj, "phone", v.phone);
  obj["address"] = PtrToJSON(v.address);
  return obj;
}

json ToJSON(const FilterCondition& v) {
  json obj = json::object();
  obj["field"] = v.field;
  if (!v.equals.is_null()) obj["equals"] = v.equals;
  PutOptional(obj, "isNull", v.is_null);
  PutOptional(obj, "startsWith", v.starts_with);
  PutOptional(obj, "endsWith", v.ends_with);
  PutOptional(obj, "likeRegex", v.like_regex);
  PutOptional(obj, "lessThan", v.less_than);
  PutOptional(obj, "lessEquals", v.less_equals);
  PutOptional(obj, "greaterThan", v.greater_than);
  PutOptional(obj, "greaterEquals", v.greater_equals);
  PutOptionalTime(obj, "after", v.after);
  PutOptionalTime(obj, "since", v.since);
  PutOptionalTime(obj, "before", v.before);
  PutOptionalTime(obj, "until", v.until);
  PutOptional(obj, "invert", v.invert);
  PutOptional(obj, "caseSensitive", v.case_sensitive);
  return obj;
}

json ToJSON(const SortCriteria& v) {
  json obj = json::object();
  obj["field"] = v.field;
  if (v.direction) obj["direction"] = v.direction->String();
  return obj;
}

json ToJSON(const SearchInput& v) {
  json obj = json::object();
  obj["parameters"] = PtrToJSON(v.parameters);
  if (v.consider_records && !v.consider_records->empty()) {
    json list = json::array();
    for (const auto& c : *v.consider_records) list.push_back(PtrToJSON(c));
    obj["considerRecords"] = std::move(list);
  }
  PutOptional(obj, "page", v.page);
  if (v.sort) obj["sort"] = ToJSON(*v.sort);
  PutOptional(obj, "pageSize", v.page_size);
  PutOptional(obj, "searchRules", v.search_rules);
  return obj;
}

namespace {
json RecordsToJSON(const std::vector<std::shared_ptr<RecordInput>>& records) {
  json list = json::array();
  for (const auto& r : records) list.push_back(PtrToJSON(r));
  return list;
}
}  // namespace

json ToJSON(const SubmitInput& v) { return json{{"records", RecordsToJSON(v.records)}}; }

json ToJSON(const SubmitWithPreviewInput& v) {
  json obj{{"records", RecordsToJSON(v.records)}};
  PutOptional(obj, "dryRun", v.dry_run);
  return obj;
}

}  // namespace server::graph::model

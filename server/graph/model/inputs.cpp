/*
 * Builds the JSON objects for the decoded search inputs. The SearchInput overload drives the rest:
 * it reaches the parameters, the filter conditions and the sort criteria, and the parameters in
 * turn reach the address. Optional scalars other than the sort direction go through the Put
 * helpers, which skip absent ones, while PtrToJSON keeps the key and writes null for a missing
 * object.
 */
#include "server/graph/model/inputs.h"

namespace server::graph::model {
namespace {

using nlohmann::json;

// Tests presence, not truth: a held false, 0 or empty text is still written.
template <typename T>
void PutOptional(json& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

// Writes the time as text in its own offset, so 10:15:30 at +01:00 stays 10:15:30+01:00 and is not
// moved to UTC.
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
  PutOptional(obj, "street", v.Street);
  PutOptional(obj, "postalCode", v.PostalCode);
  PutOptional(obj, "city", v.City);
  PutOptional(obj, "country", v.Country);
  PutOptional(obj, "lat", v.Lat);
  PutOptional(obj, "lng", v.Lng);
  return obj;
}

json ToJSON(const SearchParams& v) {
  json obj = json::object();
  obj["source"] = v.Source;
  PutOptional(obj, "sourceID", v.SourceID);
  PutOptional(obj, "firstName", v.FirstName);
  PutOptional(obj, "lastName", v.LastName);
  PutOptional(obj, "dateOfBirth", v.DateOfBirth);
  PutOptional(obj, "email", v.Email);
  PutOptional(obj, "phone", v.Phone);
  obj["address"] = PtrToJSON(v.Address);
  return obj;
}

json ToJSON(const FilterCondition& v) {
  json obj = json::object();
  obj["field"] = v.Field;
  // Equals has no optional around it, so JSON null is its mark for absent; false, 0 and an empty
  // text are not null and are written.
  if (!v.Equals.is_null()) obj["equals"] = v.Equals;
  PutOptional(obj, "isNull", v.IsNull);
  PutOptional(obj, "startsWith", v.StartsWith);
  PutOptional(obj, "endsWith", v.EndsWith);
  PutOptional(obj, "likeRegex", v.LikeRegex);
  PutOptional(obj, "lessThan", v.LessThan);
  PutOptional(obj, "lessEquals", v.LessEquals);
  PutOptional(obj, "greaterThan", v.GreaterThan);
  PutOptional(obj, "greaterEquals", v.GreaterEquals);
  PutOptionalTime(obj, "after", v.After);
  PutOptionalTime(obj, "since", v.Since);
  PutOptionalTime(obj, "before", v.Before);
  PutOptionalTime(obj, "until", v.Until);
  PutOptional(obj, "invert", v.Invert);
  PutOptional(obj, "caseSensitive", v.CaseSensitive);
  return obj;
}

json ToJSON(const SortCriteria& v) {
  json obj = json::object();
  obj["field"] = v.Field;
  if (v.Direction) obj["direction"] = v.Direction->String();
  return obj;
}

json ToJSON(const SearchInput& v) {
  json obj = json::object();
  obj["parameters"] = PtrToJSON(v.Parameters);
  if (v.ConsiderRecords && !v.ConsiderRecords->empty()) {
    json list = json::array();
    // A null entry becomes a JSON null, so the list keeps its length and positions.
    for (const auto& c : *v.ConsiderRecords) list.push_back(PtrToJSON(c));
    obj["considerRecords"] = std::move(list);
  }
  PutOptional(obj, "page", v.Page);
  if (v.Sort) obj["sort"] = ToJSON(*v.Sort);
  PutOptional(obj, "pageSize", v.PageSize);
  PutOptional(obj, "searchRules", v.SearchRules);
  return obj;
}

}  // namespace server::graph::model

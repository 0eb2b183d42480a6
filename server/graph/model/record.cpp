/*
 * Decodes the JSON data of a record into a Record. RecordFromJSON and AddressFromJSON each hand
 * DecodeObject a table that pairs a key with a setter, and DecodeObject walks the keys of the data
 * and calls the matching setter. The setters write straight into the value being built and throw
 * through WrongType when the JSON type does not fit, so a failure leaves the caller with no partly
 * filled record.
 */
#include <functional>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "server/graph/model/models.h"

namespace server::graph::model {
namespace {

using nlohmann::json;

const char* JSONKind(const json& v) {
  switch (v.type()) {
    case json::value_t::object:
      return "object";
    case json::value_t::array:
      return "array";
    case json::value_t::string:
      return "string";
    case json::value_t::boolean:
      return "bool";
    case json::value_t::null:
      return "null";
    // The library keeps signed, unsigned and floating-point numbers as separate types; all three
    // end up here.
    default:
      return "number";
  }
}

[[noreturn]] void WrongType(const json& v, std::string_view field, std::string_view want) {
  throw platform::errors::Errorf("json: cannot unmarshal {} into field {} of type {}", JSONKind(v),
                                 field, want);
}

// Assigns a string member; null leaves it as it is.
void SetString(const json& v, std::string_view field, std::string& out) {
  if (v.is_null()) return;
  if (!v.is_string()) WrongType(v, field, "string");
  out = v.get<std::string>();
}

void SetString(const json& v, std::string_view field, std::optional<std::string>& out) {
  if (v.is_null()) return;
  if (!v.is_string()) WrongType(v, field, "string");
  out = v.get<std::string>();
}

// One row of a decoding table. The setters capture the target by reference, so a table must not
// outlive the value it fills.
struct Member {
  std::string_view key;
  std::function<void(const json&)> set;
};

// Matches every key of obj to a member: exact name first, else regardless of case, as the
// record data's JSON form is read; unknown keys are ignored.
void DecodeObject(const json& obj, const std::vector<Member>& members) {
  for (const auto& [key, value] : obj.items()) {
    const Member* match = nullptr;
    for (const auto& m : members) {
      if (m.key == key) {
        match = &m;
        break;
      }
    }
    // The second pass runs only when no name matches exactly; the first member in table order
    // wins.
    if (match == nullptr) {
      for (const auto& m : members) {
        if (platform::json::EqualFold(m.key, key)) {
          match = &m;
          break;
        }
      }
    }
    // Two spellings of one key both land in the same member, and the later one wins. The object
    // iterates in sorted key order, so {"id":"b","ID":"a"} sets "a" first and ends with "b".
    if (match != nullptr) match->set(value);
  }
}

// Null gives a null pointer, while an empty object gives an Address with no field set. The caller
// assigns the result either way, so a null here, unlike one in a text member, replaces an address
// set earlier.
std::shared_ptr<const Address> AddressFromJSON(const json& v) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) WrongType(v, "address", "Address");
  auto a = std::make_shared<Address>();
  DecodeObject(
      v,
      {
          {"street", [&](const json& x) { SetString(x, "address.Street", a->Street); }},
          {"postalCode", [&](const json& x) { SetString(x, "address.postalCode", a->PostalCode); }},
          {"city", [&](const json& x) { SetString(x, "address.City", a->City); }},
          {"country", [&](const json& x) { SetString(x, "address.Country", a->Country); }},
          {"lat", [&](const json& x) { SetString(x, "address.Lat", a->Lat); }},
          {"lng", [&](const json& x) { SetString(x, "address.Lng", a->Lng); }},
      });
  return a;
}

}  // namespace

// Null data yields an empty Record without an error: ID and Source are empty texts and the other
// members are absent.
Record RecordFromJSON(const json& data) {
  Record r;
  if (data.is_null()) return r;
  if (!data.is_object()) WrongType(data, "record", "Record");
  DecodeObject(
      data, {
                {"id", [&](const json& x) { SetString(x, "id", r.ID); }},
                {"source", [&](const json& x) { SetString(x, "source", r.Source); }},
                {"sourceID", [&](const json& x) { SetString(x, "sourceID", r.SourceID); }},
                {"firstName", [&](const json& x) { SetString(x, "firstName", r.FirstName); }},
                {"lastName", [&](const json& x) { SetString(x, "lastName", r.LastName); }},
                {"dateOfBirth", [&](const json& x) { SetString(x, "dateOfBirth", r.DateOfBirth); }},
                {"email", [&](const json& x) { SetString(x, "email", r.Email); }},
                {"phone", [&](const json& x) { SetString(x, "phone", r.Phone); }},
                {"address", [&](const json& x) { r.Address = AddressFromJSON(x); }},
                {"recordedAt",
                 [&](const json& x) {
                   if (x.is_null()) return;
                   if (!x.is_string()) WrongType(x, "recordedAt", "time");
                   // Accepts only the layout with a zone, and its parse error reaches the caller
                   // unchanged.
                   r.RecordedAt = ParseRFC3339(x.get<std::string>());
                 }},
            });
  return r;
}

}  // namespace server::graph::model

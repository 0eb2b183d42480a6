/*
 * Reads single members of a JSON object into C++ values with one shared policy. The readers go
 * through Member, which folds null into missing, so String, List and StringList see only a real
 * value or nothing.
 */
#include "ozt/config/decode.h"

#include "platform/errors/errors.h"

namespace ozt::config::decode {

using platform::errors::Errorf;

const Json* Member(const Json& object, std::string_view name) {
  const Json* member = platform::json::FindMember(object, name);
  return member == nullptr || member->is_null() ? nullptr : member;
}

void RequireObject(const Json& value, std::string_view what) {
  if (!value.is_object()) {
    throw Errorf("cannot read {} into {}: expected an object", value.type_name(), what);
  }
}

// A missing member and an empty string give the same result; callers that must tell them apart ask
// Member first.
std::string String(const Json& object, std::string_view name) {
  const Json* member = Member(object, name);
  if (member == nullptr) return "";
  if (!member->is_string()) {
    throw Errorf("cannot read {} into {}: expected a string", member->type_name(), name);
  }
  return member->get<std::string>();
}

const Json& List(const Json& object, std::string_view name) {
  // Lives for the whole program because the function returns a reference; a local empty list would
  // dangle.
  static const Json* const kEmpty = new Json(Json::array());
  const Json* member = Member(object, name);
  if (member == nullptr) return *kEmpty;
  if (!member->is_array()) {
    throw Errorf("cannot read {} into {}: expected a list", member->type_name(), name);
  }
  return *member;
}

std::vector<std::string> StringList(const Json& object, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& element : List(object, name)) {
    // The leniency towards null covers the member, not its elements: ["a", null] is refused.
    if (!element.is_string()) {
      throw Errorf("cannot read {} into an element of {}: expected a string", element.type_name(),
                   name);
    }
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace ozt::config::decode

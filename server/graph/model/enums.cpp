/*
 * Reads and writes the string enums of the schema: UnmarshalJSON parses the quoted text and passes
 * it to UnmarshalGQL, which admits only the names listed in the traits; MarshalJSON reuses
 * MarshalGQL.
 */
#include "server/graph/model/enums.h"

#include "platform/errors/errors.h"

namespace server::graph::model {

template <typename Traits>
bool StringEnum<Traits>::IsValid() const {
  for (std::string_view v : Traits::kValues) {
    if (v == name_) return true;
  }
  return false;
}

template <typename Traits>
void StringEnum<Traits>::MarshalGQL(std::string& out) const {
  out += '"';
  out += name_;
  out += '"';
}

template <typename Traits>
void StringEnum<Traits>::UnmarshalGQL(const nlohmann::json& value) {
  if (!value.is_string()) throw platform::errors::Error("enums must be strings");
  name_ = value.get<std::string>();
  // name_ is assigned before the check, so after a throw it holds the refused text.
  if (!IsValid()) {
    throw platform::errors::Errorf("{} is not a valid {}", name_, Traits::kName);
  }
}

template <typename Traits>
std::string StringEnum<Traits>::MarshalJSON() const {
  std::string out;
  MarshalGQL(out);
  return out;
}

template <typename Traits>
void StringEnum<Traits>::UnmarshalJSON(std::string_view bytes) {
  nlohmann::json parsed;
  // A quoted literal is exactly one JSON string; anything else is refused like a bad literal.
  if (bytes.size() < 2 || bytes.front() != '"' || bytes.back() != '"') {
    throw platform::errors::Error("invalid syntax");
  }
  parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (!parsed.is_string()) throw platform::errors::Error("invalid syntax");
  UnmarshalGQL(parsed);
}

// The members are defined in this .cpp, so an enum with new traits needs its own line here or its
// users fail to link.
template class StringEnum<SortDirectionTraits>;
template class StringEnum<EntityEventTypeTraits>;

}  // namespace server::graph::model

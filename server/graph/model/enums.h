// The schema's two model enums. Each holds the value's name as text; a value outside the enum can
// be held (output does not check it) but never decoded from input.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace server::graph::model {

// Shared behaviour of a string-backed enum; Traits names the enum and its values.
template <typename Traits>
class StringEnum {
 public:
  StringEnum() = default;
  explicit StringEnum(std::string name) : name_(std::move(name)) {}

  // True for the enum's own names (exact, case-sensitive).
  bool IsValid() const;
  const std::string& String() const { return name_; }
  // Appends the GraphQL output form: the name in double quotes.
  void MarshalGQL(std::string& out) const;
  // Sets the value from a GraphQL input value; throws "enums must be strings" or
  // "<name> is not a valid <Enum>".
  void UnmarshalGQL(const nlohmann::json& value);
  // The JSON form, the same quoted name.
  std::string MarshalJSON() const;
  // Reads a quoted string literal and checks it as UnmarshalGQL does.
  void UnmarshalJSON(std::string_view bytes);

  friend bool operator==(const StringEnum& a, const StringEnum& b) { return a.name_ == b.name_; }

 private:
  std::string name_;
};

struct SortDirectionTraits {
  static constexpr std::string_view kName = "SortDirection";
  static constexpr std::string_view kValues[] = {"ASC", "DESC"};
};
struct EntityEventTypeTraits {
  static constexpr std::string_view kName = "EntityEventType";
  static constexpr std::string_view kValues[] = {"CREATE", "UPDATE", "MERGE", "SPLIT", "DELETE"};
};

using SortDirection = StringEnum<SortDirectionTraits>;
using EntityEventType = StringEnum<EntityEventTypeTraits>;

inline const SortDirection kSortDirectionAsc{"ASC"};
inline const SortDirection kSortDirectionDesc{"DESC"};
inline const EntityEventType kEntityEventTypeCreate{"CREATE"};
inline const EntityEventType kEntityEventTypeUpdate{"UPDATE"};
inline const EntityEventType kEntityEventTypeMerge{"MERGE"};
inline const EntityEventType kEntityEventTypeSplit{"SPLIT"};
inline const EntityEventType kEntityEventTypeDelete{"DELETE"};

extern template class StringEnum<SortDirectionTraits>;
extern template class StringEnum<EntityEventTypeTraits>;

}  // namespace server::graph::model

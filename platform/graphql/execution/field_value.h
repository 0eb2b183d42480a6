// What a resolver answers for one field: null, a leaf (scalar or enum) already in its output
// JSON form, a list of values, or an object (a bound model value the object type's resolvers
// receive as their parent).
//
// Contract: a FieldValue is an immutable value; copying shares the bound object (std::any holds
// it; resolvers read it with std::any_cast on FieldCall::parent). An object value for an
// interface or union field must name its concrete object type; for an object-typed field the
// name may be left empty. Leaves are checked against the field's type when completed: built-in
// scalars by the output coercion of the GraphQL standard, enums by their value names;
// custom scalars are written unchanged.
#pragma once

#include <any>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace platform::graphql::execution {

class FieldValue {
 public:
  enum class Kind { kNull, kLeaf, kList, kObject };

  FieldValue() = default;  // null
  static FieldValue Null() { return FieldValue(); }
  static FieldValue Leaf(nlohmann::json value);
  static FieldValue List(std::vector<FieldValue> items);
  static FieldValue Object(std::any bound, std::string type_name = {});

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  const nlohmann::json& leaf() const;
  const std::vector<FieldValue>& items() const;
  const std::any& bound() const;
  const std::string& type_name() const { return type_name_; }

 private:
  struct Payload {
    nlohmann::json leaf;
    std::vector<FieldValue> items;
    std::any bound;
  };
  Kind kind_ = Kind::kNull;
  std::string type_name_;
  std::shared_ptr<const Payload> payload_;
};

}  // namespace platform::graphql::execution

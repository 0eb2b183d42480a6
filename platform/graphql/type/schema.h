// The schema model: named types, fields, arguments, directives, and the root operation types.
//
// Contract: a Schema is immutable once built (BuildSchema in build_schema.h is the only way to
// make one) and safe to share between threads. Types and directives keep their definition order
// (prelude first, then the sources in order; fields added by `extend type` follow the type's own
// fields in source order). Pointers and references into a Schema stay valid while it lives.
// Type expressions are the syntax tree's TypeRef; the named types they mention always exist.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/graphql/language/ast.h"

namespace platform::graphql::type {

using language::TypeRef;
using language::TypeRefPtr;

enum class TypeKind { kScalar, kObject, kInterface, kUnion, kEnum, kInputObject };

// "SCALAR", "OBJECT", ... as introspection names them.
const char* TypeKindName(TypeKind kind);

// An argument of a field or directive, or a field of an input object.
struct InputValue {
  std::string name;
  std::optional<std::string> description;
  TypeRefPtr type;
  std::optional<language::Value> default_value;  // as written in the schema
  std::vector<language::Directive> directives;
  std::optional<std::string> deprecation_reason;
  language::Location loc;
};

struct Field {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValue> arguments;
  TypeRefPtr type;
  std::vector<language::Directive> directives;  // applied type-system directives, as written
  std::optional<std::string> deprecation_reason;
  language::Location loc;

  const InputValue* FindArgument(std::string_view wanted) const;
  const language::Directive* FindDirective(std::string_view wanted) const;
};

struct EnumValue {
  std::string name;
  std::optional<std::string> description;
  std::vector<language::Directive> directives;
  std::optional<std::string> deprecation_reason;
};

struct NamedType {
  TypeKind kind = TypeKind::kScalar;
  std::string name;
  std::optional<std::string> description;
  std::vector<language::Directive> directives;
  std::vector<Field> fields;                    // object, interface
  std::vector<std::string> interfaces;          // object, interface
  std::vector<std::string> members;             // union
  std::vector<EnumValue> values;                // enum
  std::vector<InputValue> input_fields;         // input object
  std::optional<std::string> specified_by_url;  // scalar
  bool one_of = false;                          // input object marked @oneOf
  bool built_in = false;                        // from the prelude
  std::string source;                           // name of the source that defined it

  const Field* FindField(std::string_view wanted) const;
  const InputValue* FindInputField(std::string_view wanted) const;
  const EnumValue* FindValue(std::string_view wanted) const;
  bool IsComposite() const;  // object, interface, union
  bool IsAbstract() const;   // interface, union
  bool IsLeaf() const;       // scalar, enum
  bool IsInput() const;      // scalar, enum, input object
};

struct DirectiveDef {
  std::string name;
  std::optional<std::string> description;
  std::vector<InputValue> arguments;
  std::vector<std::string> locations;  // "FIELD", "FRAGMENT_SPREAD", ...
  bool repeatable = false;
  bool built_in = false;

  const InputValue* FindArgument(std::string_view wanted) const;
  bool HasLocation(std::string_view location) const;
};

class Schema {
 public:
  Schema() = default;

  const NamedType* FindType(std::string_view name) const;
  const DirectiveDef* FindDirective(std::string_view name) const;
  const std::vector<NamedType>& Types() const { return types_; }
  const std::vector<DirectiveDef>& Directives() const { return directives_; }
  const std::optional<std::string>& Description() const { return description_; }

  // Root types; nullptr when the schema has none for that operation.
  const NamedType* QueryType() const;
  const NamedType* MutationType() const;
  const NamedType* SubscriptionType() const;
  const NamedType* RootType(language::OperationType op) const;

  // The object types an abstract type stands for (for an object type: itself), in definition
  // order.
  std::vector<const NamedType*> PossibleTypes(const NamedType& type) const;
  bool IsPossibleType(const NamedType& abstract_type, const NamedType& object_type) const;
  // Whether `maybe_sub` is `super` or implements/is a member of it.
  bool IsSubType(const NamedType& super, const NamedType& maybe_sub) const;
  // Type-expression relations used by validation.
  bool IsTypeSubTypeOf(const TypeRef& maybe_sub, const TypeRef& super) const;
  bool DoTypesOverlap(const NamedType& a, const NamedType& b) const;

  // The named type at the core of a type expression; never null for a built schema.
  const NamedType& Named(const TypeRef& type) const;

 private:
  friend class SchemaBuilder;
  std::optional<std::string> description_;
  std::vector<NamedType> types_;
  std::vector<DirectiveDef> directives_;
  // Looked up by name for every value and field a request carries: hashed, found by views.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> type_index_;
  std::map<std::string, std::size_t, std::less<>> directive_index_;
  std::optional<std::string> root_names_[3];
};

}  // namespace platform::graphql::type

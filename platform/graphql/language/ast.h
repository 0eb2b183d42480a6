// The syntax tree of GraphQL documents: executable documents (operations and fragments) and the
// schema definition language (type definitions, extensions, directives).
//
// Contract: every node is a plain value type that owns its children; a Document can be copied and
// moved freely. Locations are 1-based line and column in the source text the node came from
// (line 0 means "no location", for nodes built by hand). Names are kept as written; strings hold
// their decoded value (escapes and block-string indentation already processed).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::graphql::language {

struct Location {
  int line = 0;
  int column = 0;
  bool operator==(const Location&) const = default;
};

struct Name {
  std::string value;
  Location loc;
};

struct ObjectField;

enum class ValueKind { kVariable, kInt, kFloat, kString, kBoolean, kNull, kEnum, kList, kObject };

// A literal or a variable reference. `text` holds the variable name (without "$"), the literal
// digits of an Int or Float, the decoded String, or the enum value's name.
struct Value {
  ValueKind kind = ValueKind::kNull;
  Location loc;
  std::string text;
  bool boolean = false;
  bool block = false;  // a String written as a block string
  std::vector<Value> list;
  std::vector<ObjectField> fields;
};

struct ObjectField {
  Name name;
  Value value;
  Location loc;
};

// A type expression: a named type, a list of a type, or a non-null type. Immutable and shared.
struct TypeRef;
using TypeRefPtr = std::shared_ptr<const TypeRef>;
struct TypeRef {
  enum class Kind { kNamed, kList, kNonNull };
  Kind kind = Kind::kNamed;
  Name name;      // for kNamed
  TypeRefPtr of;  // for kList and kNonNull
  Location loc;
};

struct Argument {
  Name name;
  Value value;
  Location loc;
};

struct Directive {
  Name name;
  std::vector<Argument> arguments;
  Location loc;
};

struct Selection;

struct SelectionSet {
  std::vector<Selection> selections;
  Location loc;
  bool empty() const { return selections.empty(); }
};

// One selection: a field, a fragment spread or an inline fragment.
struct Selection {
  enum class Kind { kField, kFragmentSpread, kInlineFragment };
  Kind kind = Kind::kField;
  Location loc;
  std::optional<Name> alias;           // fields only
  Name name;                           // field name or fragment name
  std::vector<Argument> arguments;     // fields only
  std::optional<Name> type_condition;  // inline fragments only
  std::vector<Directive> directives;
  SelectionSet selection_set;  // fields and inline fragments

  // The alias when there is one, else the field name.
  const std::string& ResponseKey() const { return alias ? alias->value : name.value; }
};

struct VariableDefinition {
  Name variable;  // without "$"
  TypeRefPtr type;
  std::optional<Value> default_value;
  std::vector<Directive> directives;
  Location loc;
};

enum class OperationType { kQuery, kMutation, kSubscription };

struct OperationDefinition {
  OperationType operation = OperationType::kQuery;
  std::optional<Name> name;
  std::vector<VariableDefinition> variables;
  std::vector<Directive> directives;
  SelectionSet selection_set;
  Location loc;
};

struct FragmentDefinition {
  Name name;
  Name type_condition;
  std::vector<Directive> directives;
  SelectionSet selection_set;
  Location loc;
};

// An argument or input field definition.
struct InputValueDefinition {
  std::optional<std::string> description;
  Name name;
  TypeRefPtr type;
  std::optional<Value> default_value;
  std::vector<Directive> directives;
  Location loc;
};

struct FieldDefinition {
  std::optional<std::string> description;
  Name name;
  std::vector<InputValueDefinition> arguments;
  TypeRefPtr type;
  std::vector<Directive> directives;
  Location loc;
};

struct EnumValueDefinition {
  std::optional<std::string> description;
  Name name;
  std::vector<Directive> directives;
  Location loc;
};

struct OperationTypeDefinition {
  OperationType operation = OperationType::kQuery;
  Name type;
  Location loc;
};

// `schema { ... }` or `extend schema ...`.
struct SchemaDefinition {
  bool extension = false;
  std::optional<std::string> description;
  std::vector<Directive> directives;
  std::vector<OperationTypeDefinition> operation_types;
  Location loc;
};

enum class TypeDefinitionKind { kScalar, kObject, kInterface, kUnion, kEnum, kInputObject };

// A named type definition or, when `extension` is set, a type extension (`extend type ...`).
// Only the members that belong to the kind are filled.
struct TypeDefinition {
  TypeDefinitionKind kind = TypeDefinitionKind::kScalar;
  bool extension = false;
  std::optional<std::string> description;
  Name name;
  std::vector<Name> interfaces;  // object, interface
  std::vector<Directive> directives;
  std::vector<FieldDefinition> fields;             // object, interface
  std::vector<Name> members;                       // union
  std::vector<EnumValueDefinition> values;         // enum
  std::vector<InputValueDefinition> input_fields;  // input object
  Location loc;
};

struct DirectiveDefinition {
  std::optional<std::string> description;
  Name name;
  std::vector<InputValueDefinition> arguments;
  bool repeatable = false;
  std::vector<Name> locations;
  Location loc;
};

using Definition = std::variant<OperationDefinition, FragmentDefinition, SchemaDefinition,
                                TypeDefinition, DirectiveDefinition>;

struct Document {
  std::vector<Definition> definitions;
};

const char* OperationTypeName(OperationType op);  // "query", "mutation", "subscription"

// Type expression helpers.
TypeRefPtr NamedType(std::string name);
TypeRefPtr ListOf(TypeRefPtr of);
TypeRefPtr NonNull(TypeRefPtr of);
// The name of the innermost named type: "String" for [String!]!.
const std::string& InnermostName(const TypeRef& type);
// The type as written: "[String!]!".
std::string TypeString(const TypeRef& type);

}  // namespace platform::graphql::language

/*
 * Builds and reads type expressions, and gives the keyword of an operation type. Wrappers nest
 * outwards: NonNull(ListOf(NamedType("Int"))) is printed by TypeString as "[Int]!". Nodes built
 * here have no location.
 */
#include "platform/graphql/language/ast.h"

namespace platform::graphql::language {

const char* OperationTypeName(OperationType op) {
  switch (op) {
    case OperationType::kQuery:
      return "query";
    case OperationType::kMutation:
      return "mutation";
    case OperationType::kSubscription:
      return "subscription";
  }
  // Reached only by a value outside the enumerators.
  return "query";
}

TypeRefPtr NamedType(std::string name) {
  auto t = std::make_shared<TypeRef>();
  t->kind = TypeRef::Kind::kNamed;
  t->name.value = std::move(name);
  return t;
}

TypeRefPtr ListOf(TypeRefPtr of) {
  auto t = std::make_shared<TypeRef>();
  t->kind = TypeRef::Kind::kList;
  t->of = std::move(of);
  return t;
}

TypeRefPtr NonNull(TypeRefPtr of) {
  auto t = std::make_shared<TypeRef>();
  t->kind = TypeRef::Kind::kNonNull;
  t->of = std::move(of);
  return t;
}

// Every wrapper on the way needs a non-null `of`. The result refers into the innermost node and
// lives only as long as that node.
const std::string& InnermostName(const TypeRef& type) {
  const TypeRef* t = &type;
  while (t->kind != TypeRef::Kind::kNamed) t = t->of.get();
  return t->name.value;
}

std::string TypeString(const TypeRef& type) {
  switch (type.kind) {
    case TypeRef::Kind::kNamed:
      return type.name.value;
    case TypeRef::Kind::kList:
      return "[" + TypeString(*type.of) + "]";
    case TypeRef::Kind::kNonNull:
      return TypeString(*type.of) + "!";
  }
  return "";
}

}  // namespace platform::graphql::language

/*
 * Answers lookups by name and questions about how types relate, all read-only over the vectors and
 * indexes of a built Schema. Types refer to one another by name and not by pointer: roots,
 * interfaces and union members are strings that FindType resolves. The relations build on each
 * other, with type expressions peeled down to named types first, and those compared through their
 * interface and member lists.
 */
#include "platform/graphql/type/schema.h"

#include <algorithm>

#include "platform/errors/errors.h"

namespace platform::graphql::type {

const char* TypeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return "SCALAR";
    case TypeKind::kObject:
      return "OBJECT";
    case TypeKind::kInterface:
      return "INTERFACE";
    case TypeKind::kUnion:
      return "UNION";
    case TypeKind::kEnum:
      return "ENUM";
    case TypeKind::kInputObject:
      return "INPUT_OBJECT";
  }
  // Reached only with a value outside the enum; the switch has no default, so compilers can warn
  // when a new kind lacks a case.
  return "SCALAR";
}

namespace {
// A linear scan in which the first match wins. The pointer leads into the vector itself, so it
// holds only as long as the vector isn't changed.
template <typename T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
  for (const T& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}
}  // namespace

const InputValue* Field::FindArgument(std::string_view wanted) const {
  return FindByName(arguments, wanted);
}

// Returns the first application only; for a repeatable directive the caller has to walk
// `directives` itself. FindByName doesn't fit here because the name is a node whose text is in
// `value`.
const language::Directive* Field::FindDirective(std::string_view wanted) const {
  for (const language::Directive& d : directives) {
    if (d.name.value == wanted) return &d;
  }
  return nullptr;
}

const Field* NamedType::FindField(std::string_view wanted) const {
  return FindByName(fields, wanted);
}
const InputValue* NamedType::FindInputField(std::string_view wanted) const {
  return FindByName(input_fields, wanted);
}
const EnumValue* NamedType::FindValue(std::string_view wanted) const {
  return FindByName(values, wanted);
}
bool NamedType::IsComposite() const {
  return kind == TypeKind::kObject || kind == TypeKind::kInterface || kind == TypeKind::kUnion;
}
bool NamedType::IsAbstract() const {
  return kind == TypeKind::kInterface || kind == TypeKind::kUnion;
}
bool NamedType::IsLeaf() const { return kind == TypeKind::kScalar || kind == TypeKind::kEnum; }
bool NamedType::IsInput() const { return IsLeaf() || kind == TypeKind::kInputObject; }

const InputValue* DirectiveDef::FindArgument(std::string_view wanted) const {
  return FindByName(arguments, wanted);
}
bool DirectiveDef::HasLocation(std::string_view location) const {
  return std::find(locations.begin(), locations.end(), location) != locations.end();
}

// The index stores positions in types_, not addresses, so entries stay right even when the vector
// reallocates while it grows.
const NamedType* Schema::FindType(std::string_view name) const {
  auto it = type_index_.find(name);
  return it == type_index_.end() ? nullptr : &types_[it->second];
}

const DirectiveDef* Schema::FindDirective(std::string_view name) const {
  auto it = directive_index_.find(name);
  return it == directive_index_.end() ? nullptr : &directives_[it->second];
}

const NamedType* Schema::RootType(language::OperationType op) const {
  // The operation type's numeric value is the slot, so the enum's values must stay within 0 to 2,
  // the size of root_names_.
  const auto& name = root_names_[static_cast<int>(op)];
  return name ? FindType(*name) : nullptr;
}
const NamedType* Schema::QueryType() const { return RootType(language::OperationType::kQuery); }
const NamedType* Schema::MutationType() const {
  return RootType(language::OperationType::kMutation);
}
const NamedType* Schema::SubscriptionType() const {
  return RootType(language::OperationType::kSubscription);
}

// A union yields its members in the order it lists them, while an interface needs a scan over all
// types. Only objects are returned for an interface, not other interfaces that implement it.
// Scalars, enums and input objects give an empty list.
std::vector<const NamedType*> Schema::PossibleTypes(const NamedType& type) const {
  std::vector<const NamedType*> out;
  switch (type.kind) {
    case TypeKind::kObject:
      out.push_back(&type);
      break;
    case TypeKind::kUnion:
      for (const std::string& m : type.members) {
        if (const NamedType* t = FindType(m)) out.push_back(t);
      }
      break;
    case TypeKind::kInterface:
      for (const NamedType& t : types_) {
        if (t.kind == TypeKind::kObject &&
            std::find(t.interfaces.begin(), t.interfaces.end(), type.name) != t.interfaces.end()) {
          out.push_back(&t);
        }
      }
      break;
    default:
      break;
  }
  return out;
}

// Compares names only and builds no list, which makes it cheaper than searching PossibleTypes. If
// the first type isn't abstract, the answer is whether both have the same name.
bool Schema::IsPossibleType(const NamedType& abstract_type, const NamedType& object_type) const {
  if (abstract_type.kind == TypeKind::kUnion) {
    return std::find(abstract_type.members.begin(), abstract_type.members.end(),
                     object_type.name) != abstract_type.members.end();
  }
  if (abstract_type.kind == TypeKind::kInterface) {
    return std::find(object_type.interfaces.begin(), object_type.interfaces.end(),
                     abstract_type.name) != object_type.interfaces.end();
  }
  return abstract_type.name == object_type.name;
}

// Unlike the possible types of an interface, `maybe_sub` may itself be an interface here, as
// interfaces can implement others.
bool Schema::IsSubType(const NamedType& super, const NamedType& maybe_sub) const {
  if (super.name == maybe_sub.name) return true;
  if (super.kind == TypeKind::kUnion) return IsPossibleType(super, maybe_sub);
  if (super.kind == TypeKind::kInterface) {
    return std::find(maybe_sub.interfaces.begin(), maybe_sub.interfaces.end(), super.name) !=
           maybe_sub.interfaces.end();
  }
  return false;
}

// Peels both expressions in step. [Int!]! is a subtype of [Int]: the outer non-null of the sub is
// dropped, both lists are opened, the inner non-null is dropped, and Int equals Int. The reverse
// fails at once, because a non-null super demands a non-null sub. That test must come before the
// sub's non-null is dropped, or the guarantee would be lost.
bool Schema::IsTypeSubTypeOf(const TypeRef& maybe_sub, const TypeRef& super) const {
  using K = TypeRef::Kind;
  if (super.kind == K::kNonNull) {
    return maybe_sub.kind == K::kNonNull && IsTypeSubTypeOf(*maybe_sub.of, *super.of);
  }
  if (maybe_sub.kind == K::kNonNull) return IsTypeSubTypeOf(*maybe_sub.of, super);
  if (super.kind == K::kList) {
    return maybe_sub.kind == K::kList && IsTypeSubTypeOf(*maybe_sub.of, *super.of);
  }
  // From here on `super` is a plain name, which a list can't satisfy.
  if (maybe_sub.kind == K::kList) return false;
  if (maybe_sub.name.value == super.name.value) return true;
  const NamedType* sup = FindType(super.name.value);
  const NamedType* sub = FindType(maybe_sub.name.value);
  // With different names only an output relation is left: scalars, enums and input objects match
  // by name alone. A name the schema doesn't know gives false.
  return sup && sub && sup->IsAbstract() &&
         (sub->kind == TypeKind::kObject || sub->kind == TypeKind::kInterface) &&
         IsSubType(*sup, *sub);
}

// Two different abstract types overlap if at least one object type belongs to both; two different
// object types never do. The same name counts as overlap even for an interface that no object
// implements.
bool Schema::DoTypesOverlap(const NamedType& a, const NamedType& b) const {
  if (a.name == b.name) return true;
  if (a.IsAbstract()) {
    if (b.IsAbstract()) {
      for (const NamedType* t : PossibleTypes(a)) {
        if (IsPossibleType(b, *t)) return true;
      }
      return false;
    }
    return IsPossibleType(a, b);
  }
  if (b.IsAbstract()) return IsPossibleType(b, a);
  return false;
}

// List and non-null wrappers are ignored, so [User!]! gives User. The throw covers a TypeRef that
// names a type this schema lacks, for instance one taken from a request; use FindType where that
// can happen.
const NamedType& Schema::Named(const TypeRef& type) const {
  const NamedType* t = FindType(language::InnermostName(type));
  if (!t) {
    throw platform::errors::Errorf("unknown type {}", language::InnermostName(type));
  }
  return *t;
}

}  // namespace platform::graphql::type

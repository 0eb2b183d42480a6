/*
 * Answers introspection queries by walking the schema through small nodes that hold pointers into
 * it. SchemaValue and TypeValue supply the starting objects; each resolver in the binding table
 * casts its parent back to the node type, reads one property, and returns a leaf, a list or
 * further nodes. The nodes own no schema data, so the schema must outlive the values made from it.
 * Nodes that can lead back to a type also carry the schema, because type references are stored by
 * name and need a lookup.
 */
#include "platform/graphql/execution/introspection.h"

#include "platform/graphql/language/printer.h"

namespace platform::graphql::execution::introspection {
namespace {

using nlohmann::json;
using type::TypeRef;

// Stands for either a named type or one list or non-null layer around another type. The resolvers
// test named first and fall back to wrapper, so exactly one of the two must be set.
struct TypeNode {
  const type::Schema* schema;
  const type::NamedType* named;  // set for named types
  language::TypeRefPtr wrapper;  // set for list and non-null types
};
struct FieldNode {
  const type::Schema* schema;
  const type::Field* field;
};
struct InputNode {
  const type::Schema* schema;
  const type::InputValue* value;
};
// Carries no schema, unlike the other nodes, since none of the enum value resolvers leads on to a
// type.
struct EnumNode {
  const type::EnumValue* value;
};
struct DirectiveNode {
  const type::Schema* schema;
  const type::DirectiveDef* directive;
};

// An absent string becomes null, while a present but empty one stays an empty string leaf.
FieldValue Str(const std::optional<std::string>& s) {
  return s ? FieldValue::Leaf(*s) : FieldValue::Null();
}

// Peels nothing itself: it wraps the outermost layer, and ofType calls it again for the next one.
// For [Int!]! the chain is NON_NULL, LIST, NON_NULL, then the named type Int, whose ofType is
// null.
FieldValue OfTypeRef(const type::Schema* schema, const language::TypeRefPtr& ref) {
  if (ref->kind == TypeRef::Kind::kNamed) {
    // The lookup result is stored without a null check, so the referenced name must exist in the
    // schema.
    return FieldValue::Object(TypeNode{schema, schema->FindType(ref->name.value), nullptr});
  }
  return FieldValue::Object(TypeNode{schema, nullptr, ref});
}

// A null pointer gives a null answer, which lets callers pass on a lookup or root type that may be
// missing.
FieldValue Named(const type::Schema* schema, const type::NamedType* t) {
  return t ? FieldValue::Object(TypeNode{schema, t, nullptr}) : FieldValue::Null();
}

// A missing argument, an explicit null or a non-boolean value all count as false, so deprecated
// entries are hidden by default.
bool IncludeDeprecated(const FieldCall& call) {
  auto it = call.arguments.find("includeDeprecated");
  return it != call.arguments.end() && it->is_boolean() && it->get<bool>();
}

// Shared by field arguments, directive arguments and input fields. Each node keeps the address of
// an element, so values must be the schema's own vector and not a temporary copy.
FieldValue InputValues(const FieldCall& call, const type::Schema* schema,
                       const std::vector<type::InputValue>& values) {
  std::vector<FieldValue> out;
  bool all = IncludeDeprecated(call);
  for (const auto& v : values) {
    if (all || !v.deprecation_reason) out.push_back(FieldValue::Object(InputNode{schema, &v}));
  }
  return FieldValue::List(std::move(out));
}

// The cast needs the exact type that was stored and throws std::bad_any_cast otherwise. The result
// refers into call.parent, so it must not be kept beyond the call.
template <typename T>
const T& Bound(const FieldCall& call) {
  return std::any_cast<const T&>(call.parent);
}

// The lambdas capture nothing and take the schema from their parent, so one table can serve any
// number of schemas. The parent stored for a type must match the one its resolvers cast to: a
// Schema pointer for __Schema, TypeNode for __Type, and so on.
Bindings Make() {
  Bindings b;
  // __Schema
  b.Bind("__Schema", "description",
         [](const FieldCall& c) { return Str(Bound<const type::Schema*>(c)->Description()); });
  b.Bind("__Schema", "types", [](const FieldCall& c) {
    const type::Schema* s = Bound<const type::Schema*>(c);
    std::vector<FieldValue> out;
    // Iterates by reference because the node keeps the address of t; a by-value loop variable
    // would leave it dangling.
    for (const auto& t : s->Types()) out.push_back(Named(s, &t));
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Schema", "queryType", [](const FieldCall& c) {
    const type::Schema* s = Bound<const type::Schema*>(c);
    return Named(s, s->QueryType());
  });
  b.Bind("__Schema", "mutationType", [](const FieldCall& c) {
    const type::Schema* s = Bound<const type::Schema*>(c);
    return Named(s, s->MutationType());
  });
  b.Bind("__Schema", "subscriptionType", [](const FieldCall& c) {
    const type::Schema* s = Bound<const type::Schema*>(c);
    return Named(s, s->SubscriptionType());
  });
  b.Bind("__Schema", "directives", [](const FieldCall& c) {
    const type::Schema* s = Bound<const type::Schema*>(c);
    std::vector<FieldValue> out;
    for (const auto& d : s->Directives()) out.push_back(FieldValue::Object(DirectiveNode{s, &d}));
    return FieldValue::List(std::move(out));
  });
  // __Type
  b.Bind("__Type", "kind", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    if (t.named) return FieldValue::Leaf(type::TypeKindName(t.named->kind));
    // Named references never become wrappers in OfTypeRef, so a wrapper that is not a list must be
    // non-null.
    return FieldValue::Leaf(t.wrapper->kind == TypeRef::Kind::kList ? "LIST" : "NON_NULL");
  });
  b.Bind("__Type", "name", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    return t.named ? FieldValue::Leaf(t.named->name) : FieldValue::Null();
  });
  b.Bind("__Type", "description", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    return t.named ? Str(t.named->description) : FieldValue::Null();
  });
  b.Bind("__Type", "specifiedByURL", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    return t.named ? Str(t.named->specified_by_url) : FieldValue::Null();
  });
  b.Bind("__Type", "fields", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    // Null means the kind has no fields at all; an object whose fields are all deprecated gives an
    // empty list instead.
    if (!t.named ||
        (t.named->kind != type::TypeKind::kObject && t.named->kind != type::TypeKind::kInterface)) {
      return FieldValue::Null();
    }
    bool all = IncludeDeprecated(c);
    std::vector<FieldValue> out;
    for (const auto& f : t.named->fields) {
      if (all || !f.deprecation_reason) out.push_back(FieldValue::Object(FieldNode{t.schema, &f}));
    }
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Type", "interfaces", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    if (!t.named ||
        (t.named->kind != type::TypeKind::kObject && t.named->kind != type::TypeKind::kInterface)) {
      return FieldValue::Null();
    }
    std::vector<FieldValue> out;
    // Interfaces are stored by name, so each is looked up here; a name that is not found gives a
    // null entry.
    for (const auto& i : t.named->interfaces) out.push_back(Named(t.schema, t.schema->FindType(i)));
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Type", "possibleTypes", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    if (!t.named || !t.named->IsAbstract()) return FieldValue::Null();
    std::vector<FieldValue> out;
    for (const auto* p : t.schema->PossibleTypes(*t.named)) out.push_back(Named(t.schema, p));
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Type", "enumValues", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    if (!t.named || t.named->kind != type::TypeKind::kEnum) return FieldValue::Null();
    bool all = IncludeDeprecated(c);
    std::vector<FieldValue> out;
    for (const auto& v : t.named->values) {
      if (all || !v.deprecation_reason) out.push_back(FieldValue::Object(EnumNode{&v}));
    }
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Type", "inputFields", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    if (!t.named || t.named->kind != type::TypeKind::kInputObject) return FieldValue::Null();
    return InputValues(c, t.schema, t.named->input_fields);
  });
  b.Bind("__Type", "ofType", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    // Only a wrapper has an inner type, so the chain of ofType ends with null at the named type.
    return t.wrapper ? OfTypeRef(t.schema, t.wrapper->of) : FieldValue::Null();
  });
  b.Bind("__Type", "isOneOf", [](const FieldCall& c) {
    const TypeNode& t = Bound<TypeNode>(c);
    // False is reserved for input objects that are not one-of; other kinds answer null.
    if (!t.named || t.named->kind != type::TypeKind::kInputObject) return FieldValue::Null();
    return FieldValue::Leaf(t.named->one_of);
  });
  // __Field
  b.Bind("__Field", "name",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<FieldNode>(c).field->name); });
  b.Bind("__Field", "description",
         [](const FieldCall& c) { return Str(Bound<FieldNode>(c).field->description); });
  b.Bind("__Field", "args", [](const FieldCall& c) {
    const FieldNode& f = Bound<FieldNode>(c);
    return InputValues(c, f.schema, f.field->arguments);
  });
  b.Bind("__Field", "type", [](const FieldCall& c) {
    const FieldNode& f = Bound<FieldNode>(c);
    return OfTypeRef(f.schema, f.field->type);
  });
  b.Bind("__Field", "isDeprecated", [](const FieldCall& c) {
    // Deprecation is derived from the presence of a reason, so even an empty reason marks the
    // field as deprecated.
    return FieldValue::Leaf(Bound<FieldNode>(c).field->deprecation_reason.has_value());
  });
  b.Bind("__Field", "deprecationReason",
         [](const FieldCall& c) { return Str(Bound<FieldNode>(c).field->deprecation_reason); });
  // __InputValue
  b.Bind("__InputValue", "name",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<InputNode>(c).value->name); });
  b.Bind("__InputValue", "description",
         [](const FieldCall& c) { return Str(Bound<InputNode>(c).value->description); });
  b.Bind("__InputValue", "type", [](const FieldCall& c) {
    const InputNode& v = Bound<InputNode>(c);
    return OfTypeRef(v.schema, v.value->type);
  });
  b.Bind("__InputValue", "defaultValue", [](const FieldCall& c) {
    const InputNode& v = Bound<InputNode>(c);
    // Null here means that no default was declared. A declared one is printed as GraphQL text, so
    // clients get a string and not the JSON value.
    if (!v.value->default_value) return FieldValue::Null();
    return FieldValue::Leaf(language::Print(*v.value->default_value));
  });
  b.Bind("__InputValue", "isDeprecated", [](const FieldCall& c) {
    return FieldValue::Leaf(Bound<InputNode>(c).value->deprecation_reason.has_value());
  });
  b.Bind("__InputValue", "deprecationReason",
         [](const FieldCall& c) { return Str(Bound<InputNode>(c).value->deprecation_reason); });
  // __EnumValue
  b.Bind("__EnumValue", "name",
         [](const FieldCall& c) { return FieldValue::Leaf(Bound<EnumNode>(c).value->name); });
  b.Bind("__EnumValue", "description",
         [](const FieldCall& c) { return Str(Bound<EnumNode>(c).value->description); });
  b.Bind("__EnumValue", "isDeprecated", [](const FieldCall& c) {
    return FieldValue::Leaf(Bound<EnumNode>(c).value->deprecation_reason.has_value());
  });
  b.Bind("__EnumValue", "deprecationReason",
         [](const FieldCall& c) { return Str(Bound<EnumNode>(c).value->deprecation_reason); });
  // __Directive
  b.Bind("__Directive", "name", [](const FieldCall& c) {
    return FieldValue::Leaf(Bound<DirectiveNode>(c).directive->name);
  });
  b.Bind("__Directive", "description",
         [](const FieldCall& c) { return Str(Bound<DirectiveNode>(c).directive->description); });
  b.Bind("__Directive", "isRepeatable", [](const FieldCall& c) {
    return FieldValue::Leaf(Bound<DirectiveNode>(c).directive->repeatable);
  });
  b.Bind("__Directive", "locations", [](const FieldCall& c) {
    std::vector<FieldValue> out;
    for (const auto& l : Bound<DirectiveNode>(c).directive->locations) {
      out.push_back(FieldValue::Leaf(l));
    }
    return FieldValue::List(std::move(out));
  });
  b.Bind("__Directive", "args", [](const FieldCall& c) {
    const DirectiveNode& d = Bound<DirectiveNode>(c);
    // Directive arguments pass through the same includeDeprecated filter as field arguments.
    return InputValues(c, d.schema, d.directive->arguments);
  });
  return b;
}

}  // namespace

// The table is built on the first call and then shared; C++ makes the initialization of a local
// static run once even with concurrent callers.
const Bindings& IntrospectionBindings() {
  static const Bindings kBindings = Make();
  return kBindings;
}

FieldValue SchemaValue(const type::Schema& schema) {
  // The cast spells out the pointer type held in the std::any, which must be exactly the const
  // type::Schema* that the __Schema resolvers ask for.
  return FieldValue::Object(static_cast<const type::Schema*>(&schema));
}

// An unknown name gives a null value, not an error, because Named handles the failed lookup.
FieldValue TypeValue(const type::Schema& schema, std::string_view name) {
  return Named(&schema, schema.FindType(name));
}

}  // namespace platform::graphql::execution::introspection

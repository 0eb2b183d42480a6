/*
 * Turns schema-language sources into one checked Schema. SchemaBuilder::Build parses the prelude
 * and then the given sources in order, adding types and directives as it meets them, and keeps
 * extensions back until the sources are all read. Names that may refer to later definitions are
 * recorded with their origin and resolved in Validate, once the schema is complete. The current
 * source name is shared state that Fail puts into its message, so it must be set before a check
 * runs. The first error throws and ends the build.
 */
#include "platform/graphql/type/build_schema.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <set>

#include "platform/errors/errors.h"
#include "platform/graphql/language/printer.h"
#include "platform/graphql/type/literal.h"

namespace platform::graphql::type {

using language::Location;
using language::TypeDefinition;
using language::TypeDefinitionKind;

// Collects the definitions of all sources, applies extensions and checks the result. Every
// error names the source and the line of the definition it is about.
class SchemaBuilder {
 public:
  // Runs once per builder, since it moves schema_ out at the end. The limits apply to each source
  // on its own, the prelude included.
  Schema Build(const std::vector<SchemaSource>& sources, const language::ParseLimits& limits) {
    std::vector<SchemaSource> all;
    // The prelude comes first, so index 0 marks built-in definitions below, and a source that
    // defines one of its types again is the one blamed for the duplicate.
    all.push_back(SchemaSource{"prelude", PreludeSource()});
    all.insert(all.end(), sources.begin(), sources.end());
    std::vector<std::pair<std::string, const TypeDefinition*>> extensions;
    std::vector<std::pair<std::string, const language::SchemaDefinition*>> schema_extensions;
    // Reserved for all sources so that docs_ does not reallocate: extensions, schema_def_ and
    // directive_uses_ keep pointers into its documents, and growth could leave them dangling.
    docs_.reserve(all.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      source_ = all[i].name;
      built_in_ = i == 0;
      try {
        docs_.push_back(language::Parse(all[i].text, limits));
      } catch (const language::RequestError& e) {
        const auto& err = e.Errors().front();
        Fail(err.locations.empty() ? Location{} : err.locations.front(), err.message);
      }
      for (const language::Definition& def : docs_.back().definitions) {
        if (const auto* t = std::get_if<TypeDefinition>(&def)) {
          // An extension may come before the type it extends, or in another source, so it waits
          // with its source name until all types are known.
          if (t->extension) {
            extensions.emplace_back(source_, t);
          } else {
            AddType(*t);
          }
        } else if (const auto* d = std::get_if<language::DirectiveDefinition>(&def)) {
          AddDirective(*d);
        } else if (const auto* s = std::get_if<language::SchemaDefinition>(&def)) {
          if (s->extension) {
            schema_extensions.emplace_back(source_, s);
          } else {
            if (schema_def_) Fail(s->loc, "Must provide only one schema definition.");
            schema_def_ = s;
            schema_source_ = source_;
            ApplySchemaDefinition(*s);
          }
        } else {
          // Takes what is left to be an operation or a fragment. A further kind of definition
          // would need its own branch above, as std::get throws on the wrong alternative.
          Location loc = std::holds_alternative<language::OperationDefinition>(def)
                             ? std::get<language::OperationDefinition>(def).loc
                             : std::get<language::FragmentDefinition>(def).loc;
          Fail(loc, "Operations and fragments are not allowed in a schema.");
        }
      }
    }
    built_in_ = false;
    for (const auto& [src, ext] : extensions) {
      source_ = src;
      ApplyExtension(*ext);
    }
    for (const auto& [src, ext] : schema_extensions) {
      source_ = src;
      ApplySchemaDefinition(*ext);
    }
    // Without a schema definition, types with the default names become the roots where they exist.
    // The array must follow the order of OperationType, which indexes root_names_ in
    // ApplySchemaDefinition.
    if (!schema_def_) {
      static const char* const kDefaults[] = {"Query", "Mutation", "Subscription"};
      for (int i = 0; i < 3; ++i) {
        if (schema_.FindType(kDefaults[i])) schema_.root_names_[i] = kDefaults[i];
      }
    }
    Validate();
    return std::move(schema_);
  }

 private:
  // Where a definition was written, kept because source_ has moved on to another source by the
  // time Validate reports an error.
  struct Origin {
    std::string source;
    Location loc;
  };

  [[noreturn]] void Fail(Location loc, const std::string& message) {
    if (loc.line == 0) throw platform::errors::Errorf("{}: {}", source_, message);
    throw platform::errors::Errorf("{}:{}: {}", source_, loc.line, message);
  }
  // For errors found after reading: switches source_ to the recorded one first. It need not be
  // restored, since Fail throws.
  [[noreturn]] void FailAt(const Origin& origin, const std::string& message) {
    source_ = origin.source;
    Fail(origin.loc, message);
  }

  void CheckName(const language::Name& name) {
    // Searching backwards from position 0 tests for the prefix alone: "__a" is refused, "a__b"
    // passes. The prelude may define such names.
    if (!built_in_ && name.value.rfind("__", 0) == 0) {
      Fail(name.loc, fmt::format("Name \"{}\" must not begin with \"__\", which is reserved by "
                                 "GraphQL introspection.",
                                 name.value));
    }
  }

  // Gives the reason of the first @deprecated: "old" for @deprecated(reason: "old"), the default
  // text when there is no string reason, and no value when the directive is absent. The directive
  // itself is checked later by CheckDirectiveUses.
  std::optional<std::string> Deprecation(const std::vector<language::Directive>& dirs) {
    for (const auto& d : dirs) {
      if (d.name.value != "deprecated") continue;
      for (const auto& a : d.arguments) {
        if (a.name.value == "reason" && a.value.kind == language::ValueKind::kString) {
          return a.value.text;
        }
      }
      return std::string("No longer supported");
    }
    return std::nullopt;
  }

  // Shared by field arguments, directive arguments and input fields. It checks just the name;
  // callers look for duplicates, and type and default wait for Validate because the types they
  // name may not be defined yet.
  InputValue MakeInputValue(const language::InputValueDefinition& def) {
    CheckName(def.name);
    InputValue v;
    v.name = def.name.value;
    v.description = def.description;
    v.type = def.type;
    v.default_value = def.default_value;
    v.directives = def.directives;
    v.deprecation_reason = Deprecation(def.directives);
    v.loc = def.loc;
    return v;
  }

  // Serves definitions and extensions alike. Since it looks in the type as built so far, a field
  // repeated in an extension is caught the same way as one repeated in the definition.
  void AddFields(NamedType& type, const std::vector<language::FieldDefinition>& defs) {
    for (const auto& f : defs) {
      CheckName(f.name);
      if (type.FindField(f.name.value)) {
        Fail(f.name.loc,
             fmt::format("Field \"{}.{}\" can only be defined once.", type.name, f.name.value));
      }
      Field field;
      field.name = f.name.value;
      field.description = f.description;
      field.type = f.type;
      field.directives = f.directives;
      field.deprecation_reason = Deprecation(f.directives);
      field.loc = f.loc;
      std::set<std::string> arg_names;
      for (const auto& a : f.arguments) {
        if (!arg_names.insert(a.name.value).second) {
          Fail(a.name.loc, fmt::format("Argument \"{}.{}({}:)\" can only be defined once.",
                                       type.name, f.name.value, a.name.value));
        }
        field.arguments.push_back(MakeInputValue(a));
      }
      type.fields.push_back(std::move(field));
      // Kept per field rather than per type, since an extension in another source can add fields.
      // A GraphQL name cannot contain a dot, so "A.b" is a unique key.
      field_origin_[type.name + "." + f.name.value] = Origin{source_, f.loc};
    }
  }

  // Copies the parts of a definition or an extension into the type, checking duplicates against
  // what is already there. Interfaces and union members are stored by name and recorded in
  // ref_origin_, because their types may come later.
  void AddMembers(NamedType& type, const TypeDefinition& def) {
    for (const auto& i : def.interfaces) {
      for (const auto& existing : type.interfaces) {
        if (existing == i.value) {
          Fail(i.loc,
               fmt::format("Type \"{}\" can only implement \"{}\" once.", type.name, i.value));
        }
      }
      type.interfaces.push_back(i.value);
      ref_origin_.push_back({i.value, Origin{source_, i.loc}});
    }
    AddFields(type, def.fields);
    for (const auto& m : def.members) {
      for (const auto& existing : type.members) {
        if (existing == m.value) {
          Fail(m.loc, fmt::format("Union type \"{}\" can only include type \"{}\" once.", type.name,
                                  m.value));
        }
      }
      type.members.push_back(m.value);
      ref_origin_.push_back({m.value, Origin{source_, m.loc}});
    }
    for (const auto& v : def.values) {
      if (type.FindValue(v.name.value)) {
        Fail(v.name.loc, fmt::format("Enum value \"{}.{}\" can only be defined once.", type.name,
                                     v.name.value));
      }
      CheckName(v.name);
      EnumValue value;
      value.name = v.name.value;
      value.description = v.description;
      value.directives = v.directives;
      value.deprecation_reason = Deprecation(v.directives);
      type.values.push_back(std::move(value));
      // Points at the parsed directives, not at the copy in value, which has just been moved into
      // a vector that may still grow.
      directive_uses_.push_back({&v.directives, "ENUM_VALUE", Origin{source_, v.loc}});
    }
    for (const auto& f : def.input_fields) {
      if (type.FindInputField(f.name.value)) {
        Fail(f.name.loc,
             fmt::format("Field \"{}.{}\" can only be defined once.", type.name, f.name.value));
      }
      type.input_fields.push_back(MakeInputValue(f));
      input_origin_[type.name + "." + f.name.value] = Origin{source_, f.loc};
    }
    for (const auto& d : def.directives) {
      type.directives.push_back(d);
      if (d.name.value == "specifiedBy") {
        for (const auto& a : d.arguments) {
          if (a.name.value == "url") type.specified_by_url = a.value.text;
        }
      }
      if (d.name.value == "oneOf") type.one_of = true;
    }
    // Indexed by TypeDefinitionKind, so the order must match that enum; kNames in ApplyExtension
    // depends on the same order, and the cast in AddType needs TypeKind to share it.
    static const char* const kLocations[] = {"SCALAR", "OBJECT", "INTERFACE",
                                             "UNION",  "ENUM",   "INPUT_OBJECT"};
    directive_uses_.push_back(
        {&def.directives, kLocations[static_cast<int>(def.kind)], Origin{source_, def.loc}});
  }

  void AddType(const TypeDefinition& def) {
    CheckName(def.name);
    if (schema_.FindType(def.name.value)) {
      Fail(def.name.loc, fmt::format("There can be only one type named \"{}\".", def.name.value));
    }
    NamedType type;
    type.kind = static_cast<TypeKind>(static_cast<int>(def.kind));
    type.name = def.name.value;
    type.description = def.description;
    type.built_in = built_in_;
    type.source = source_;
    schema_.type_index_[type.name] = schema_.types_.size();
    schema_.types_.push_back(std::move(type));
    type_origin_[def.name.value] = Origin{source_, def.loc};
    // The local type has been moved from, so the stored element is passed on. The reference holds
    // because AddMembers adds no types.
    AddMembers(schema_.types_.back(), def);
  }

  // Runs after all sources are read. A wrong kind is refused before anything is added: "extend
  // enum A" for an object type A gives "Cannot extend non-enum type "A".".
  void ApplyExtension(const TypeDefinition& def) {
    auto it = schema_.type_index_.find(def.name.value);
    if (it == schema_.type_index_.end()) {
      Fail(def.name.loc,
           fmt::format("Cannot extend type \"{}\" because it is not defined.", def.name.value));
    }
    NamedType& type = schema_.types_[it->second];
    if (static_cast<int>(type.kind) != static_cast<int>(def.kind)) {
      static const char* const kNames[] = {"scalar", "object", "interface",
                                           "union",  "enum",   "input object"};
      Fail(def.name.loc, fmt::format("Cannot extend non-{} type \"{}\".",
                                     kNames[static_cast<int>(def.kind)], def.name.value));
    }
    if (type.built_in) {
      Fail(def.name.loc, fmt::format("Cannot extend built-in type \"{}\".", def.name.value));
    }
    AddMembers(type, def);
  }

  void AddDirective(const language::DirectiveDefinition& def) {
    CheckName(def.name);
    if (schema_.FindDirective(def.name.value)) {
      Fail(def.name.loc,
           fmt::format("There can be only one directive named \"@{}\".", def.name.value));
    }
    DirectiveDef d;
    d.name = def.name.value;
    d.description = def.description;
    d.repeatable = def.repeatable;
    d.built_in = built_in_;
    std::set<std::string> arg_names;
    for (const auto& a : def.arguments) {
      if (!arg_names.insert(a.name.value).second) {
        Fail(a.name.loc, fmt::format("Argument \"@{}({}:)\" can only be defined once.",
                                     def.name.value, a.name.value));
      }
      d.arguments.push_back(MakeInputValue(a));
    }
    for (const auto& l : def.locations) d.locations.push_back(l.value);
    schema_.directive_index_[d.name] = schema_.directives_.size();
    schema_.directives_.push_back(std::move(d));
    directive_origin_[def.name.value] = Origin{source_, def.loc};
  }

  // Called for the schema definition while reading and for schema extensions afterwards. A slot
  // can be filled once: after "schema { query: A }", "extend schema { query: B }" fails, and so
  // does a second query entry within the definition.
  void ApplySchemaDefinition(const language::SchemaDefinition& def) {
    if (!def.extension && def.description) schema_.description_ = def.description;
    for (const auto& op : def.operation_types) {
      auto& slot = schema_.root_names_[static_cast<int>(op.operation)];
      if (slot && (def.extension || seen_ops_.count(static_cast<int>(op.operation)))) {
        Fail(op.loc, fmt::format("Type for {} already defined in the schema. It cannot be "
                                 "redefined.",
                                 language::OperationTypeName(op.operation)));
      }
      seen_ops_.insert(static_cast<int>(op.operation));
      slot = op.type.value;
      // Lets Validate report a root type that does not exist, at the line that names it.
      ref_origin_.push_back({op.type.value, Origin{source_, op.type.loc}});
    }
    directive_uses_.push_back({&def.directives, "SCHEMA", Origin{source_, def.loc}});
  }

  // --- validation of the assembled schema ---

  void CheckTypeRef(const TypeRefPtr& type, bool input, const Origin& origin,
                    const std::string& what) {
    // Lists and non-null marks are stripped for the lookup, so [String!]! is judged by String,
    // while the kind errors below show the whole type.
    const std::string& name = language::InnermostName(*type);
    const NamedType* t = schema_.FindType(name);
    if (!t) FailAt(origin, fmt::format("Unknown type \"{}\".", name));
    if (input && !t->IsInput()) {
      FailAt(origin, fmt::format("The type of {} must be Input Type but got: {}.", what,
                                 language::TypeString(*type)));
    }
    if (!input && t->kind == TypeKind::kInputObject) {
      FailAt(origin, fmt::format("The type of {} must be Output Type but got: {}.", what,
                                 language::TypeString(*type)));
    }
  }

  // Call it after CheckTypeRef for the same value, so that the literal is coerced against a type
  // that exists and can be used as input.
  void CheckDefault(const InputValue& v, const Origin& origin, const std::string& what) {
    if (!v.default_value) return;
    if (!CoerceLiteral(schema_, *v.default_value, *v.type, nullptr)) {
      FailAt(origin, fmt::format("{} has invalid default value: {}.", what,
                                 language::Print(*v.default_value)));
    }
  }

  void CheckArguments(const std::vector<InputValue>& args, const Origin& origin,
                      const std::string& owner) {
    for (const InputValue& a : args) {
      std::string what = fmt::format("{}({}:)", owner, a.name);
      CheckTypeRef(a.type, true, origin, what);
      CheckDefault(a, origin, "Argument " + what);
      // Required means non-null without a default. Callers cannot leave such an argument out, so
      // they could not act on the deprecation: "x: Int!" is refused, "x: Int! = 1" is accepted.
      if (a.deprecation_reason && a.type->kind == TypeRef::Kind::kNonNull && !a.default_value) {
        FailAt(origin, fmt::format("Required argument {} cannot be deprecated.", what));
      }
      // Validate is still adding to this list while it goes through types and directive
      // definitions, which is why CheckDirectiveUses runs after them.
      directive_uses_.push_back({&a.directives, "ARGUMENT_DEFINITION", origin});
    }
  }

  void CheckDirectiveUses() {
    for (const auto& use : directive_uses_) {
      std::set<std::string> seen;
      for (const language::Directive& d : *use.directives) {
        const DirectiveDef* def = schema_.FindDirective(d.name.value);
        Origin origin{use.origin.source, d.loc.line ? d.loc : use.origin.loc};
        if (!def) FailAt(origin, fmt::format("Unknown directive \"@{}\".", d.name.value));
        if (!def->HasLocation(use.location)) {
          FailAt(origin, fmt::format("Directive \"@{}\" may not be used on {}.", d.name.value,
                                     use.location));
        }
        // Repeatable directives stop at the first test and never enter the set; for the others a
        // failed insert means a second use in the same list.
        if (!def->repeatable && !seen.insert(d.name.value).second) {
          FailAt(origin, fmt::format("The directive \"@{}\" can only be used once at this "
                                     "location.",
                                     d.name.value));
        }
        for (const auto& arg : d.arguments) {
          const InputValue* a = def->FindArgument(arg.name.value);
          if (!a) {
            FailAt(origin, fmt::format("Unknown argument \"{}\" on directive \"@{}\".",
                                       arg.name.value, d.name.value));
          }
          if (!CoerceLiteral(schema_, arg.value, *a->type, nullptr)) {
            FailAt(origin, fmt::format("Argument \"@{}({}:)\" has invalid value {}.", d.name.value,
                                       arg.name.value, language::Print(arg.value)));
          }
        }
        for (const InputValue& a : def->arguments) {
          bool given = false;
          for (const auto& arg : d.arguments) given = given || arg.name.value == a.name;
          if (!given && a.type->kind == TypeRef::Kind::kNonNull && !a.default_value) {
            FailAt(origin, fmt::format("Directive \"@{}\" argument \"{}\" of type \"{}\" is "
                                       "required, but it was not provided.",
                                       d.name.value, a.name, language::TypeString(*a.type)));
          }
        }
      }
    }
  }

  void CheckImplementation(const NamedType& type, const NamedType& iface, const Origin& origin) {
    for (const Field& ifield : iface.fields) {
      const Field* field = type.FindField(ifield.name);
      if (!field) {
        FailAt(origin, fmt::format("Interface field {}.{} expected but {} does not provide it.",
                                   iface.name, ifield.name, type.name));
      }
      // A field may return something narrower than the interface promises, such as String! for
      // String, since callers can still handle it.
      if (!schema_.IsTypeSubTypeOf(*field->type, *ifield.type)) {
        FailAt(origin, fmt::format("Interface field {}.{} expects type {} but {}.{} is type {}.",
                                   iface.name, ifield.name, language::TypeString(*ifield.type),
                                   type.name, field->name, language::TypeString(*field->type)));
      }
      for (const InputValue& iarg : ifield.arguments) {
        const InputValue* arg = field->FindArgument(iarg.name);
        if (!arg) {
          FailAt(origin, fmt::format("Interface field argument {}.{}({}:) expected but {}.{} "
                                     "does not provide it.",
                                     iface.name, ifield.name, iarg.name, type.name, field->name));
        }
        // Arguments get no such freedom: their types must match exactly, which comparing the
        // printed form checks in one step, so Int and Int! differ.
        if (language::TypeString(*arg->type) != language::TypeString(*iarg.type)) {
          FailAt(origin,
                 fmt::format("Interface field argument {}.{}({}:) expects type {} but "
                             "{}.{}({}:) is type {}.",
                             iface.name, ifield.name, iarg.name, language::TypeString(*iarg.type),
                             type.name, field->name, arg->name, language::TypeString(*arg->type)));
        }
      }
      // Extra arguments are accepted if they can be left out, because a query written against the
      // interface does not know them.
      for (const InputValue& arg : field->arguments) {
        if (!ifield.FindArgument(arg.name) && arg.type->kind == TypeRef::Kind::kNonNull &&
            !arg.default_value) {
          FailAt(origin, fmt::format("Object field {}.{} includes required argument {} that is "
                                     "missing from the Interface field {}.{}.",
                                     type.name, field->name, arg.name, iface.name, ifield.name));
        }
      }
    }
    // Interfaces are not inherited silently: if A lists B and B lists C, A must list C too.
    for (const std::string& transitive : iface.interfaces) {
      bool declared = false;
      for (const auto& i : type.interfaces) declared = declared || i == transitive;
      if (!declared) {
        FailAt(origin, fmt::format("Type {} must implement {} because it is implemented by {}.",
                                   type.name, transitive, iface.name));
      }
    }
  }

  // Input objects must not reference themselves through non-null fields only.
  void CheckInputCycles(const NamedType& start) {
    std::vector<std::string> path;
    std::set<std::string> on_path;
    std::function<void(const NamedType&)> visit = [&](const NamedType& t) {
      if (visited_inputs_.count(t.name)) return;
      on_path.insert(t.name);
      for (const InputValue& f : t.input_fields) {
        // A field is followed if its type is X! for a named X. A nullable field can be null and a
        // list such as [X!]! can be empty, so either one ends the nesting.
        if (f.type->kind != TypeRef::Kind::kNonNull || f.type->of->kind != TypeRef::Kind::kNamed) {
          continue;
        }
        const NamedType* ft = schema_.FindType(f.type->of->name.value);
        // The types reached here may not have had their fields through CheckTypeRef yet, so an
        // unknown name is skipped and left for that check to report.
        if (!ft || ft->kind != TypeKind::kInputObject) continue;
        path.push_back(f.name);
        if (on_path.count(ft->name)) {
          std::string p;
          for (const auto& s : path) p += (p.empty() ? "" : ".") + s;
          FailAt(type_origin_[ft->name],
                 fmt::format("Cannot reference Input Object \"{}\" within itself through a "
                             "series of non-null fields: \"{}\".",
                             ft->name, p));
        }
        if (path.size() < 1000) visit(*ft);
        path.pop_back();
      }
      on_path.erase(t.name);
      visited_inputs_.insert(t.name);
    };
    visit(start);
  }

  // The order matters. Recorded names are resolved first, so the later lookups of roots,
  // interfaces and union members can use the result without a null check; directive uses come
  // last, when their list is complete.
  void Validate() {
    for (const auto& [name, origin] : ref_origin_) {
      if (!schema_.FindType(name)) FailAt(origin, fmt::format("Unknown type \"{}\".", name));
    }
    for (int i = 0; i < 3; ++i) {
      const auto& root = schema_.root_names_[i];
      if (!root) continue;
      const NamedType* t = schema_.FindType(*root);
      if (t->kind != TypeKind::kObject) {
        static const char* const kOps[] = {"Query", "Mutation", "Subscription"};
        Origin origin{schema_source_, schema_def_ ? schema_def_->loc : Location{}};
        FailAt(origin,
               fmt::format("{} root type must be Object type, it cannot be {}.", kOps[i], *root));
      }
    }
    if (!schema_.root_names_[0]) {
      // Fail reads source_, which still names the last source handled, so it is set here; without
      // a schema definition the message starts with "schema: ".
      source_ = schema_def_ ? schema_source_ : "schema";
      Fail(schema_def_ ? schema_def_->loc : Location{}, "Query root type must be provided.");
    }
    for (const NamedType& t : schema_.types_) {
      const Origin& origin = type_origin_[t.name];
      switch (t.kind) {
        case TypeKind::kObject:
        case TypeKind::kInterface:
          if (t.fields.empty()) {
            FailAt(origin, fmt::format("Type {} must define one or more fields.", t.name));
          }
          for (const Field& f : t.fields) {
            const Origin& fo = field_origin_[t.name + "." + f.name];
            CheckTypeRef(f.type, false, fo, t.name + "." + f.name);
            CheckArguments(f.arguments, fo, t.name + "." + f.name);
            // The pointer leads into schema_, which does not change until Build moves it out after
            // validation.
            directive_uses_.push_back({&f.directives, "FIELD_DEFINITION", fo});
          }
          for (const std::string& i : t.interfaces) {
            const NamedType* iface = schema_.FindType(i);
            if (iface->kind != TypeKind::kInterface) {
              FailAt(origin, fmt::format("Type {} must only implement Interface types, it cannot "
                                         "implement {}.",
                                         t.name, i));
            }
            // Has to be caught here: an interface compared with itself would pass
            // CheckImplementation.
            if (iface->name == t.name) {
              FailAt(origin, fmt::format("Type {} cannot implement itself because it would "
                                         "create a circular reference.",
                                         t.name));
            }
            CheckImplementation(t, *iface, origin);
          }
          break;
        case TypeKind::kUnion:
          if (t.members.empty()) {
            FailAt(origin,
                   fmt::format("Union type {} must define one or more member types.", t.name));
          }
          for (const std::string& m : t.members) {
            if (schema_.FindType(m)->kind != TypeKind::kObject) {
              FailAt(origin, fmt::format("Union type {} can only include Object types, it cannot "
                                         "include {}.",
                                         t.name, m));
            }
          }
          break;
        case TypeKind::kEnum:
          if (t.values.empty()) {
            FailAt(origin, fmt::format("Enum type {} must define one or more values.", t.name));
          }
          break;
        case TypeKind::kInputObject:
          if (t.input_fields.empty()) {
            FailAt(origin,
                   fmt::format("Input Object type {} must define one or more fields.", t.name));
          }
          for (const InputValue& f : t.input_fields) {
            const Origin& fo = input_origin_[t.name + "." + f.name];
            std::string what = t.name + "." + f.name;
            CheckTypeRef(f.type, true, fo, what);
            CheckDefault(f, fo, "Input field " + what);
            if (f.deprecation_reason && f.type->kind == TypeRef::Kind::kNonNull &&
                !f.default_value) {
              FailAt(fo, fmt::format("Required input field {} cannot be deprecated.", what));
            }
            // A caller sets exactly one field of such a type, so a field that must be given, or
            // that is filled in from a default, would contradict that.
            if (t.one_of && (f.type->kind == TypeRef::Kind::kNonNull || f.default_value)) {
              FailAt(fo, fmt::format("OneOf input field {} must be nullable and have no "
                                     "default value.",
                                     what));
            }
            directive_uses_.push_back({&f.directives, "INPUT_FIELD_DEFINITION", fo});
          }
          CheckInputCycles(t);
          break;
        case TypeKind::kScalar:
          break;
      }
    }
    for (const DirectiveDef& d : schema_.directives_) {
      CheckArguments(d.arguments, directive_origin_[d.name], "@" + d.name);
    }
    CheckDirectiveUses();
  }

  // A list of directives and the place it stands in. The list is not owned; it lies in docs_ or
  // schema_, which both stay put until the uses are checked.
  struct DirectiveUse {
    const std::vector<language::Directive>* directives;
    const char* location;
    Origin origin;
  };

  Schema schema_;
  std::vector<language::Document> docs_;
  std::string source_;
  bool built_in_ = false;
  // Points into docs_. It is null as long as no source has a schema definition, and that makes
  // Build fall back on the default root names.
  const language::SchemaDefinition* schema_def_ = nullptr;
  std::string schema_source_;
  std::set<int> seen_ops_;
  std::map<std::string, Origin> type_origin_, field_origin_, input_origin_, directive_origin_;
  std::vector<std::pair<std::string, Origin>> ref_origin_;
  std::vector<DirectiveUse> directive_uses_;
  std::set<std::string> visited_inputs_;
};

Schema BuildSchema(const std::vector<SchemaSource>& sources, const language::ParseLimits& limits) {
  SchemaBuilder builder;
  return builder.Build(sources, limits);
}

}  // namespace platform::graphql::type

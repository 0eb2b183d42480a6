/*
 * Coerces input values to schema types, from two sources. Request JSON goes through InputCoercer,
 * which walks value and type together and collects errors with their paths, so that one answer can
 * report many faults. Literals in the document go through type::CoerceLiteral, and there the first
 * bad argument throws. When the caller gives its raw variables away, the walk moves strings out of
 * them, which is why much of the order below exists: a value must not be emptied while an error
 * message may still show it.
 */
#include "platform/graphql/execution/values.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <variant>

#include "platform/graphql/language/inspect.h"
#include "platform/graphql/language/printer.h"
#include "platform/graphql/language/suggestions.h"
#include "platform/graphql/type/literal.h"

namespace platform::graphql::execution {

using language::GraphQLError;
using language::RequestError;
using language::TypeString;
using nlohmann::json;
using type::TypeRef;

namespace {

using Input = nlohmann::ordered_json;

// A place in an input value while it is coerced: member names view the schema's field names, so
// that walking into a member copies nothing; the path is copied out only for an error.
using PathStep = std::variant<std::string_view, int>;
using InputPath = std::vector<PathStep>;

// Owns copies of the path and of the failing value, since the walk goes on changing its path and
// may take strings after the error is recorded.
struct InputError {
  std::vector<language::PathSegment> path;
  Input value;
  std::string message;
};

// Thrown by InputCoercer once it holds as many errors as it may: coercion stops there.
struct TooManyErrors {};

// The member named name: the one at hint when it is that member (members usually come in the
// order of the type's fields or of the variable definitions), else the first of that name.
Input::const_iterator FindMember(const Input& object, Input::const_iterator hint,
                                 const std::string& name) {
  // With members in the expected order each lookup costs one comparison; otherwise find scans the
  // object from its start. The end check must come first, as an end iterator has no key.
  if (hint != object.end() && hint.key() == name) return hint;
  return object.find(name);
}

using language::Inspect;

std::vector<std::string> Names(const std::vector<type::InputValue>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.name);
  return out;
}

// Raw is Input or const Input. Given a mutable raw value, the coercer takes its strings over
// instead of copying them, wherever no error message can show the value they were taken from:
// messages show the value that failed, and an input object shows itself only for errors of its
// own (a missing or unknown field, a oneOf breach), which are checked before its fields are taken.
template <typename Raw>
class InputCoercer {
 public:
  static constexpr bool kCanTake = !std::is_const_v<Raw>;

  // max_errors: once that many errors are held, the next one ends the coercion (TooManyErrors).
  InputCoercer(const type::Schema& schema, size_t max_errors)
      : schema_(schema), max_errors_(max_errors) {}

  // A null from Coerce can be a real null or a failed place, so its result counts only while this
  // list is empty.
  std::vector<InputError> errors;

  // Returns null at a place that fails and carries on, so that sibling values are still checked.
  // On entry path names the place of value, and on a normal return it is as it was; only
  // TooManyErrors leaves it longer.
  json Coerce(Raw& value, const TypeRef& type, InputPath& path, int depth) {
    using K = TypeRef::Kind;
    // Bounds the recursion, since input object types can refer to themselves. Type wrappers count
    // as well as nesting in the value: an element of [Int!]! reaches Int at depth 3, after the
    // outer non-null, the list and the inner non-null.
    if (depth > 200) {
      Fail(path, value, "Input value is nested too deeply.");
      return nullptr;
    }
    if (type.kind == K::kNonNull) {
      if (value.is_null()) {
        Fail(path, value,
             fmt::format("Expected non-nullable type \"{}\" not to be null.", TypeString(type)));
        return nullptr;
      }
      return Coerce(value, *type.of, path, depth + 1);
    }
    // Must come before the list case: null for a nullable list is null itself, not a list holding
    // null.
    if (value.is_null()) return nullptr;
    if (type.kind == K::kList) {
      if (value.is_array()) {
        json out = json::array();
        for (std::size_t i = 0; i < value.size(); ++i) {
          path.push_back(static_cast<int>(i));
          out.push_back(Coerce(value[i], *type.of, path, depth + 1));
          path.pop_back();
        }
        return out;
      }
      // A lone value is wrapped once for each list level, so 5 for [[Int]] becomes [[5]]. The path
      // gets no index, because the client wrote none.
      return json::array({Coerce(value, *type.of, path, depth + 1)});
    }
    const type::NamedType* named = schema_.FindType(type.name.value);
    if (!named) {
      Fail(path, value, fmt::format("Unknown type \"{}\".", type.name.value));
      return nullptr;
    }
    switch (named->kind) {
      case type::TypeKind::kInputObject:
        return CoerceObject(value, *named, path, depth);
      case type::TypeKind::kEnum: {
        if (value.is_string() && named->FindValue(value.template get_ref<const std::string&>())) {
          return Text(value);
        }
        // Suggestions are worked out only after a failure, so valid values do not pay for the list
        // of names.
        std::vector<std::string> names;
        for (const auto& v : named->values) names.push_back(v.name);
        std::string text = value.is_string() ? value.template get<std::string>() : Inspect(value);
        std::string hint =
            language::DidYouMean(language::SuggestionList(text, names), "the enum value");
        if (!value.is_string()) {
          Fail(path, value,
               fmt::format("Enum \"{}\" cannot represent non-string value: {}.{}", named->name,
                           text, hint));
        } else {
          Fail(path, value,
               fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", text, named->name,
                           hint));
        }
        return nullptr;
      }
      case type::TypeKind::kScalar:
        return CoerceScalar(value, *named, path);
      default:
        Fail(path, value, fmt::format("Type \"{}\" is not an input type.", named->name));
        return nullptr;
    }
  }

 private:
  // The string value as a coerced value: taken over when the coercer may take.
  json Text(Raw& value) {
    // The check has to be made at compile time: a const value yields no mutable string reference,
    // so this branch would not compile for it.
    if constexpr (kCanTake) {
      if (take_) return std::move(value.template get_ref<std::string&>());
    }
    return value.template get_ref<const std::string&>();
  }

  // The limit is checked before adding, so errors never exceeds max_errors_ and it is the next
  // failure that throws. The value is copied here, hence it must still hold its strings when this
  // is called.
  void Fail(const InputPath& path, const Input& value, std::string message) {
    if (errors.size() >= max_errors_) throw TooManyErrors{};
    std::vector<language::PathSegment> at;
    at.reserve(path.size());
    for (const PathStep& step : path) {
      if (const int* index = std::get_if<int>(&step)) {
        at.emplace_back(*index);
      } else {
        at.emplace_back(std::string(std::get<std::string_view>(step)));
      }
    }
    errors.push_back(InputError{std::move(at), value, std::move(message)});
  }

  // Works in two passes. The first finds the members and learns whether this object will report an
  // error about itself; the second coerces them, and may then move strings out. The iterators stay
  // valid in between, as coercion changes member values but neither adds nor removes members.
  json CoerceObject(Raw& value, const type::NamedType& t, InputPath& path, int depth) {
    if (!value.is_object()) {
      Fail(path, value, fmt::format("Expected type \"{}\" to be an object.", t.name));
      return nullptr;
    }
    json out = json::object();
    // Field names are distinct: each is placed once.
    json::object_t& placed = out.get_ref<json::object_t&>();
    // The member of each field (end() when absent), found before any is coerced.
    std::vector<Input::const_iterator> members;
    members.reserve(t.input_fields.size());
    // Compared with value.size() to detect unknown members without looking each one up.
    size_t found = 0;      // members that name a field of the type
    bool missing = false;  // a required field without a default is absent
    Input::const_iterator hint = value.cbegin();
    for (const type::InputValue& f : t.input_fields) {
      auto it = FindMember(value, hint, f.name);
      if (it != value.cend()) {
        hint = std::next(it);
        ++found;
      } else if (!f.default_value && f.type->kind == TypeRef::Kind::kNonNull) {
        missing = true;
      }
      members.push_back(it);
    }
    const bool take = take_;
    // Take a type with the single field a: String and the value {a: "x", b: 1}. One of two members
    // is found, so taking is switched off, and the later error about b still shows a as "x" and
    // not as an emptied string. The size test before begin() keeps an empty object from being
    // dereferenced.
    if (missing || found != value.size() ||
        (t.one_of && (value.size() != 1 || value.begin()->is_null()))) {
      take_ = false;  // this object's errors show it whole
    }
    for (size_t i = 0; i < t.input_fields.size(); ++i) {
      const type::InputValue& f = t.input_fields[i];
      const Input::const_iterator it = members[i];
      if (it == value.cend()) {
        // Defaults apply only to absent fields. A field given as null was found among the members,
        // so it is coerced as null and fails if its type is non-null. An absent nullable field
        // without a default stays absent.
        if (f.default_value) {
          if (auto d = type::CoerceLiteral(schema_, *f.default_value, *f.type, nullptr)) {
            placed.emplace(f.name, std::move(*d));
          }
        } else if (f.type->kind == TypeRef::Kind::kNonNull) {
          Fail(path, value,
               fmt::format("Field \"{}\" of required type \"{}\" was not provided.", f.name,
                           TypeString(*f.type)));
        }
        continue;
      }
      // The step views the schema's own string, which outlives the walk.
      path.emplace_back(std::string_view(f.name));
      // The mutable member of a mutable object: the iterator was found on the const view.
      Raw& member = const_cast<Raw&>(*it);
      placed.emplace(f.name, Coerce(member, *f.type, path, depth + 1));
      path.pop_back();
    }
    // Nested values inherit a switched-off flag, because this object's message would show them
    // too. Restoring it lets the siblings of this object be taken again.
    take_ = take;
    // Member names are distinct: when each named a field, none is unknown.
    for (auto it = value.begin(); found != value.size() && it != value.end(); ++it) {
      if (!t.FindInputField(it.key())) {
        Fail(path, value,
             fmt::format(
                 "Field \"{}\" is not defined by type \"{}\".{}", it.key(), t.name,
                 language::DidYouMean(language::SuggestionList(it.key(), Names(t.input_fields)))));
      }
    }
    // Counts members as the client sent them, so unknown ones count too, and {} fails for having
    // no key.
    if (t.one_of) {
      if (value.size() != 1) {
        Fail(path, value,
             fmt::format("Exactly one key must be specified for OneOf type \"{}\".", t.name));
      } else if (value.begin()->is_null()) {
        Fail(path, value, fmt::format("Field \"{}\" must be non-null.", value.begin().key()));
      }
    }
    return out;
  }

  // Built-in scalars are recognised by name; a type with another name counts as a custom scalar.
  json CoerceScalar(Raw& value, const type::NamedType& t, const InputPath& path) {
    const std::string_view name = t.name;
    if (name == "Int") {
      if (value.is_number_integer()) {
        // Read directly as int64_t, an unsigned 18446744073709551615 would turn into -1 and pass
        // for a valid Int. Clamped to INT64_MAX, it fails the range check below.
        int64_t v = value.is_number_unsigned() && value.template get<uint64_t>() > INT64_MAX
                        ? INT64_MAX
                        : value.template get<int64_t>();
        if (v <= INT32_MAX && v >= INT32_MIN) return v;
        Fail(path, value,
             "Int cannot represent non 32-bit signed integer value: " + Inspect(value));
        return nullptr;
      }
      if (value.is_number_float()) {
        double d = value.template get<double>();
        // A whole number written as a float is accepted: 3.0 becomes 3. 1e10 is whole but out of
        // range, and 3.5 falls through to the message about non-integers.
        if (std::floor(d) == d && d <= INT32_MAX && d >= INT32_MIN) return static_cast<int64_t>(d);
        if (std::floor(d) == d) {
          Fail(path, value,
               "Int cannot represent non 32-bit signed integer value: " + Inspect(value));
          return nullptr;
        }
      }
      Fail(path, value, "Int cannot represent non-integer value: " + Inspect(value));
      return nullptr;
    }
    if (name == "Float") {
      // Integers are converted as well, so a resolver finds a floating-point number whichever way
      // the client wrote it.
      if (value.is_number()) return value.template get<double>();
      Fail(path, value, "Float cannot represent non numeric value: " + Inspect(value));
      return nullptr;
    }
    if (name == "String") {
      if (value.is_string()) return Text(value);
      Fail(path, value, "String cannot represent a non string value: " + Inspect(value));
      return nullptr;
    }
    if (name == "Boolean") {
      if (value.is_boolean()) return value;
      Fail(path, value, "Boolean cannot represent a non boolean value: " + Inspect(value));
      return nullptr;
    }
    if (name == "ID") {
      if (value.is_string()) return Text(value);
      // The digits become the ID, so 42 and "42" give the same value.
      if (value.is_number_integer()) return value.dump();
      if (value.is_number_float()) {
        double d = value.template get<double>();
        // Digits as JavaScript prints the number.
        if (std::isfinite(d) && std::floor(d) == d) return Inspect(value);
      }
      Fail(path, value, "ID cannot represent value: " + Inspect(value));
      return nullptr;
    }
    return value;  // custom scalars take any JSON value
  }

  const type::Schema& schema_;
  const size_t max_errors_;
  // Whether strings may be taken at this point of the walk. Starts as kCanTake and is switched off
  // by CoerceObject for objects that have to be shown whole.
  bool take_ = kCanTake;
};

// The steps a, 0, b give ".a[0].b", which callers put straight after the variable's name or after
// "value".
std::string PathText(const std::vector<language::PathSegment>& path) {
  std::string out;
  for (const auto& seg : path) {
    if (std::holds_alternative<int>(seg)) {
      out += "[" + std::to_string(std::get<int>(seg)) + "]";
    } else {
      out += "." + std::get<std::string>(seg);
    }
  }
  return out;
}

}  // namespace

namespace {

// Reports the faults of all variables together and throws once at the end, unless the limit is
// reached earlier. Raw decides, as in InputCoercer, whether strings are moved or copied.
template <typename Raw>
json CoerceVariables(const type::Schema& schema, const language::OperationDefinition& operation,
                     Raw& raw_variables) {
  static const Input kEmpty = Input::object();
  // Anything but an object, such as null, counts as no variables. Both operands are lvalues that
  // differ only in const, so this binds to the caller's object without a copy, and the coercer can
  // later take strings from it.
  const Input& inputs = raw_variables.is_object() ? raw_variables : kEmpty;
  std::vector<GraphQLError> errors;
  json coerced = json::object();
  Input::const_iterator hint = inputs.begin();
  // Past kMaxCoercionErrors the coercion ends: the errors so far and kTooManyCoercionErrors.
  auto abort = [&] {
    errors.push_back(GraphQLError{std::string(kTooManyCoercionErrors), {}, {}, {}});
    throw RequestError(std::move(errors));
  };
  for (const language::VariableDefinition& def : operation.variables) {
    const std::string& name = def.variable.value;
    const TypeRef& var_type = *def.type;
    const type::NamedType* named = schema.FindType(language::InnermostName(var_type));
    // Records the error and returns, so the loop must skip to the next variable itself. With
    // kMaxCoercionErrors already held it ends in abort, which does not return.
    auto fail = [&](std::string message) {
      if (errors.size() >= kMaxCoercionErrors) abort();
      errors.push_back(GraphQLError{std::move(message), {def.loc}, {}, {}});
    };
    if (!named || !named->IsInput()) {
      fail(
          fmt::format("Variable \"${}\" expected value of type \"{}\" which cannot be used as an "
                      "input type.",
                      name, TypeString(var_type)));
      continue;
    }
    auto it = FindMember(inputs, hint, name);
    if (it != inputs.end()) hint = std::next(it);
    // An absent nullable variable without a default is left out of the result, which is not the
    // same as null: CoerceArgumentValues can then still use the argument's own default.
    if (it == inputs.end()) {
      if (def.default_value) {
        if (auto d = type::CoerceLiteral(schema, *def.default_value, var_type, nullptr)) {
          coerced[name] = std::move(*d);
        }
      } else if (var_type.kind == TypeRef::Kind::kNonNull) {
        fail(fmt::format("Variable \"${}\" of required type \"{}\" was not provided.", name,
                         TypeString(var_type)));
      }
      continue;
    }
    // Caught before the coercer runs, so that the message names the variable and its type instead
    // of quoting an invalid value.
    if (it->is_null() && var_type.kind == TypeRef::Kind::kNonNull) {
      fail(fmt::format("Variable \"${}\" of non-null type \"{}\" must not be null.", name,
                       TypeString(var_type)));
      continue;
    }
    // The coercer holds no more errors than the request may still answer, plus one that tells
    // that there were more.
    InputCoercer<Raw> coercer(schema, kMaxCoercionErrors - errors.size() + 1);
    InputPath path;
    json value;
    try {
      // The cast removes const only when Raw is mutable, where the object really is the caller's
      // own. The shared empty object is not reached here, since it has no member to find.
      value = coercer.Coerce(const_cast<Raw&>(*it), var_type, path, 0);
    } catch (const TooManyErrors&) {
    }
    // A coercer that stopped early needs no flag, because it holds one error more than there is
    // room for. With 97 errors held it may collect 4: three bring the total to 100, and the fourth
    // makes fail abort.
    for (const InputError& e : coercer.errors) {
      std::string at = e.path.empty() ? "" : fmt::format(" at \"{}{}\"", name, PathText(e.path));
      fail(fmt::format("Variable \"${}\" got invalid value {}{}; {}", name, Inspect(e.value), at,
                       e.message));
    }
    if (coercer.errors.empty()) coerced[name] = std::move(value);
  }
  if (!errors.empty()) throw RequestError(std::move(errors));
  return coerced;
}

}  // namespace

json CoerceVariableValues(const type::Schema& schema,
                          const language::OperationDefinition& operation,
                          const Input& raw_variables) {
  return CoerceVariables(schema, operation, raw_variables);
}

json CoerceVariableValues(const type::Schema& schema,
                          const language::OperationDefinition& operation, Input&& raw_variables) {
  // The named parameter is an lvalue, so Raw is deduced as mutable and strings are moved; the
  // overload above deduces const and copies.
  return CoerceVariables(schema, operation, raw_variables);
}

// Applies the variable rules to a single value, with messages that call its root "value". The
// caller's value is left as it was, since the coercer is the const one.
json CoerceInputValue(const type::Schema& schema, const json& value, const TypeRef& type) {
  InputCoercer<const Input> coercer(schema, kMaxCoercionErrors);
  InputPath path;
  // The coercer works on ordered JSON, so the value is converted first. Messages show members in
  // the sorted order that json holds them in.
  const Input raw(value);
  json out;
  bool aborted = false;
  try {
    out = coercer.Coerce(raw, type, path, 0);
  } catch (const TooManyErrors&) {
    // The limit here has no spare place, so a full list alone does not tell whether more errors
    // followed; the flag does.
    aborted = true;
  }
  if (!coercer.errors.empty()) {
    std::vector<GraphQLError> errors;
    for (const InputError& e : coercer.errors) {
      std::string at = e.path.empty() ? "" : fmt::format(" at \"value{}\"", PathText(e.path));
      errors.push_back(GraphQLError{
          fmt::format("Invalid value {}{}: {}", Inspect(e.value), at, e.message), {}, {}, {}});
    }
    if (aborted) errors.push_back(GraphQLError{std::string(kTooManyCoercionErrors), {}, {}, {}});
    throw RequestError(std::move(errors));
  }
  return out;
}

// Driven by the definitions: the result holds only declared arguments. Unlike variable coercion,
// it throws at the first problem.
json CoerceArgumentValues(const type::Schema& schema,
                          const std::vector<type::InputValue>& definitions,
                          const std::vector<language::Argument>& arguments, const json& variables,
                          const language::Location& node_location,
                          const type::TakenVariables* take) {
  json coerced = json::object();
  for (const type::InputValue& def : definitions) {
    const language::Argument* arg = nullptr;
    for (const auto& a : arguments) {
      // No early exit, so the last argument of that name is the one used.
      if (a.name.value == def.name) arg = &a;
    }
    const bool non_null = def.type->kind == TypeRef::Kind::kNonNull;
    auto fail = [&](std::string message, language::Location loc) {
      throw RequestError(GraphQLError{std::move(message), {loc}, {}, {}});
    };
    auto use_default = [&]() {
      if (def.default_value) {
        if (auto d = type::CoerceLiteral(schema, *def.default_value, *def.type, nullptr)) {
          coerced[def.name] = std::move(*d);
        }
        return true;
      }
      return false;
    };
    if (!arg) {
      if (!use_default() && non_null) {
        fail(fmt::format("Argument \"{}\" of required type \"{}\" was not provided.", def.name,
                         TypeString(*def.type)),
             node_location);
      }
      continue;
    }
    bool is_null = arg->value.kind == language::ValueKind::kNull;
    if (arg->value.kind == language::ValueKind::kVariable) {
      const std::string& var = arg->value.text;
      // A variable without a value makes the argument count as unwritten. For a: Int = 5 written
      // as a: $x, leaving x out gives 5, whereas sending x as null does not bring in the default.
      // The result of contains also matters below, as indexing a const object needs an existing
      // key.
      if (!variables.is_object() || !variables.contains(var)) {
        if (!use_default() && non_null) {
          fail(fmt::format("Argument \"{}\" of required type \"{}\" was provided the variable "
                           "\"${}\" which was not provided a runtime value.",
                           def.name, TypeString(*def.type), var),
               arg->value.loc);
        }
        continue;
      }
      is_null = variables[var].is_null();
    }
    if (is_null && non_null) {
      fail(fmt::format("Argument \"{}\" of non-null type \"{}\" must not be null.", def.name,
                       TypeString(*def.type)),
           arg->value.loc);
    }
    // Runs after the null check on purpose: with take, it may move the variable's value out.
    // Variables nested inside a list or object literal are resolved by this call, not by the
    // checks above.
    auto value = type::CoerceLiteral(schema, arg->value, *def.type, &variables, take);
    if (!value) {
      fail(fmt::format("Argument \"{}\" has invalid value {}.", def.name,
                       language::Print(arg->value)),
           arg->value.loc);
    }
    coerced[def.name] = std::move(*value);
  }
  return coerced;
}

std::optional<json> ValueFromAst(const type::Schema& schema, const language::Value& value,
                                 const TypeRef& type, const json* variables) {
  return type::CoerceLiteral(schema, value, type, variables);
}

json ValueFromAstUntyped(const language::Value& value, const json* variables) {
  return type::LiteralToJson(value, variables);
}

}  // namespace platform::graphql::execution

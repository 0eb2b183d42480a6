/*
 * Turns parsed GraphQL literals into JSON, with or without a type to guide the result.
 * CoerceLiteral walks the type and the literal together, resolving variables, wrappers, lists and
 * input objects, and hands scalars and enums to ParseLeafLiteral. That applies the built-in rules
 * and falls back to the untyped LiteralToJson for other scalars. In the typed functions an empty
 * optional means the literal was refused, while a JSON null is a valid result, so callers must
 * keep the two apart.
 */
#include "platform/graphql/type/literal.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/graphql/language/printer.h"
#include "platform/graphql/language/suggestions.h"

namespace platform::graphql::type {

using language::Value;
using language::ValueKind;
using nlohmann::json;

namespace {

// True only for a direct variable reference with no entry. A variable explicitly set to null
// counts as present, and a variable nested deeper in the value is not looked for.
bool IsMissingVariable(const Value& value, const json* variables) {
  return value.kind == ValueKind::kVariable &&
         (variables == nullptr || !variables->is_object() || !variables->contains(value.text));
}

std::optional<int64_t> ParseInt(const std::string& text) {
  // strtoll sets errno on overflow but doesn't clear it on success, so a stale value would reject
  // good input. The end pointer catches empty text and trailing characters such as "12x".
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return static_cast<int64_t>(v);
}

}  // namespace

bool IsBuiltInScalar(std::string_view name) {
  return name == "Int" || name == "Float" || name == "String" || name == "Boolean" || name == "ID";
}

// Works without a type, so some distinctions vanish: enum values become strings, and a missing
// variable becomes null. With no variables, [1, RED, $x] gives [1, "RED", null].
json LiteralToJson(const Value& value, const json* variables) {
  switch (value.kind) {
    case ValueKind::kVariable:
      if (variables && variables->is_object()) {
        auto it = variables->find(value.text);
        if (it != variables->end()) return *it;
      }
      return nullptr;
    case ValueKind::kInt: {
      if (auto v = ParseInt(value.text)) return *v;
      // Integers beyond 64 bits, such as 9223372036854775808, become doubles and may lose
      // precision.
      return std::strtod(value.text.c_str(), nullptr);
    }
    case ValueKind::kFloat:
      return std::strtod(value.text.c_str(), nullptr);
    case ValueKind::kString:
    case ValueKind::kEnum:
      return value.text;
    case ValueKind::kBoolean:
      return value.boolean;
    case ValueKind::kNull:
      return nullptr;
    case ValueKind::kList: {
      json out = json::array();
      for (const Value& v : value.list) out.push_back(LiteralToJson(v, variables));
      return out;
    }
    case ValueKind::kObject: {
      json out = json::object();
      for (const auto& f : value.fields) out[f.name.value] = LiteralToJson(f.value, variables);
      return out;
    }
  }
  return nullptr;
}

// Literal kinds are checked strictly for enums and built-in scalars, so a quoted "FAST" is not an
// enum value and a variable is refused; only other scalars use the variables. error may be null
// when the caller needs no message.
std::optional<json> ParseLeafLiteral(const NamedType& leaf, const Value& value,
                                     const json* variables, std::string* error) {
  auto fail = [&](std::string message) -> std::optional<json> {
    if (error) *error = std::move(message);
    return std::nullopt;
  };
  const std::string& name = leaf.name;
  if (leaf.kind == TypeKind::kEnum) {
    if (value.kind == ValueKind::kEnum && leaf.FindValue(value.text)) return json(value.text);
    std::vector<std::string> names;
    for (const auto& v : leaf.values) names.push_back(v.name);
    std::string printed = language::Print(value);
    std::string hint =
        language::DidYouMean(language::SuggestionList(printed, names), "the enum value");
    if (value.kind != ValueKind::kEnum) {
      return fail(
          fmt::format("Enum \"{}\" cannot represent non-enum value: {}.{}", name, printed, hint));
    }
    return fail(fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", printed, name, hint));
  }
  if (name == "Int") {
    if (value.kind != ValueKind::kInt) {
      return fail("Int cannot represent non-integer value: " + language::Print(value));
    }
    auto v = ParseInt(value.text);
    // Two limits apply: ParseInt is empty past 64 bits, and 2147483648 parses but exceeds
    // INT32_MAX.
    if (!v || *v > INT32_MAX || *v < INT32_MIN) {
      return fail("Int cannot represent non 32-bit signed integer value: " + value.text);
    }
    return json(*v);
  }
  if (name == "Float") {
    if (value.kind != ValueKind::kInt && value.kind != ValueKind::kFloat) {
      return fail("Float cannot represent non numeric value: " + language::Print(value));
    }
    // Integer literals are accepted too and stored as doubles. 1e999 overflows to infinity and is
    // refused.
    double d = std::strtod(value.text.c_str(), nullptr);
    if (!std::isfinite(d)) return std::nullopt;  // JSON holds no infinity
    return json(d);
  }
  if (name == "String") {
    if (value.kind != ValueKind::kString) {
      return fail("String cannot represent a non string value: " + language::Print(value));
    }
    return json(value.text);
  }
  if (name == "Boolean") {
    if (value.kind != ValueKind::kBoolean) {
      return fail("Boolean cannot represent a non boolean value: " + language::Print(value));
    }
    return json(value.boolean);
  }
  if (name == "ID") {
    if (value.kind != ValueKind::kString && value.kind != ValueKind::kInt) {
      return fail("ID cannot represent a non-string and non-integer value: " +
                  language::Print(value));
    }
    // Keeps the source text, so 42 and "42" both give "42" and long integer IDs lose no digits.
    return json(value.text);
  }
  return LiteralToJson(value, variables);
}

// Variable values are returned without being checked against the type, apart from null in a
// non-null position, so they must already be coerced.
std::optional<json> CoerceLiteral(const Schema& schema, const Value& value, const TypeRef& type,
                                  const json* variables, const TakenVariables* take) {
  using K = TypeRef::Kind;
  if (value.kind == ValueKind::kVariable) {
    if (variables == nullptr || !variables->is_object()) return std::nullopt;
    const auto found = variables->find(value.text);
    if (found == variables->end()) return std::nullopt;
    const json& v = *found;
    if (v.is_null() && type.kind == K::kNonNull) return std::nullopt;
    // Names in take->names have their value moved out instead of copied. Such a name must exist in
    // take->values and must not be read again afterwards, since the move leaves nothing reliable
    // behind.
    if (take != nullptr && take->names->contains(value.text)) {
      return std::move(take->values->find(value.text).value());
    }
    return v;
  }
  if (type.kind == K::kNonNull) {
    if (value.kind == ValueKind::kNull) return std::nullopt;
    return CoerceLiteral(schema, value, *type.of, variables, take);
  }
  // Non-null types were unwrapped above, so null here meets a nullable type.
  if (value.kind == ValueKind::kNull) return json(nullptr);
  if (type.kind == K::kList) {
    const TypeRef& item_type = *type.of;
    if (value.kind == ValueKind::kList) {
      json out = json::array();
      for (const Value& item : value.list) {
        // A missing variable inside a list becomes a null item, keeping the positions of the
        // others; in an input object it counts as an absent field instead.
        if (IsMissingVariable(item, variables)) {
          if (item_type.kind == K::kNonNull) return std::nullopt;
          out.push_back(nullptr);
          continue;
        }
        auto coerced = CoerceLiteral(schema, item, item_type, variables, take);
        if (!coerced) return std::nullopt;
        out.push_back(std::move(*coerced));
      }
      return out;
    }
    // A lone value is wrapped once per list level: 5 becomes [5] for [Int] and [[5]] for [[Int]].
    auto coerced = CoerceLiteral(schema, value, item_type, variables, take);
    if (!coerced) return std::nullopt;
    return json::array({std::move(*coerced)});
  }
  const NamedType* named = schema.FindType(type.name.value);
  if (!named) return std::nullopt;
  switch (named->kind) {
    case TypeKind::kInputObject: {
      if (value.kind != ValueKind::kObject) return std::nullopt;
      json out = json::object();
      for (const InputValue& field : named->input_fields) {
        const Value* field_value = nullptr;
        for (const auto& f : value.fields) {
          if (f.name.value == field.name) field_value = &f.value;
        }
        // Only an absent field or missing variable takes the default. An explicit null goes on to
        // coercion, where a non-null type refuses it.
        if (!field_value || IsMissingVariable(*field_value, variables)) {
          if (field.default_value) {
            // Defaults are coerced without the variables, so one containing a variable would not
            // resolve against the request.
            auto d = CoerceLiteral(schema, *field.default_value, *field.type, nullptr);
            if (!d) return std::nullopt;
            out[field.name] = std::move(*d);
          } else if (field.type->kind == K::kNonNull) {
            return std::nullopt;
          }
          continue;
        }
        auto coerced = CoerceLiteral(schema, *field_value, *field.type, variables, take);
        if (!coerced) return std::nullopt;
        out[field.name] = std::move(*coerced);
      }
      // The loop above visits declared fields only, so unknown names need this separate pass.
      for (const auto& f : value.fields) {
        if (!named->FindInputField(f.name.value)) return std::nullopt;
      }
      if (named->one_of) {
        // Counts the coerced keys: {} fails on size, {a: null} on the null, and {a: 1} passes.
        if (out.size() != 1 || out.begin()->is_null()) return std::nullopt;
      }
      return out;
    }
    case TypeKind::kEnum:
    case TypeKind::kScalar:
      // Passing no error pointer discards the reason; the caller learns only that coercion failed.
      return ParseLeafLiteral(*named, value, variables, nullptr);
    default:
      return std::nullopt;
  }
}

}  // namespace platform::graphql::type

#include "platform/graphql/type/literal.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace platform::graphql::type {

using language::Value;
using language::ValueKind;
using nlohmann::json;

namespace {

bool IsMissingVariable(const Value& value, const json* variables) {
  return value.kind == ValueKind::kVariable &&
         (variables == nullptr || !variables->is_object() || !variables->contains(value.text));
}

std::optional<int64_t> ParseInt(const std::string& text) {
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

std::optional<json> ParseScalarLiteral(const NamedType& scalar, const Value& value,
                                       const json* variables) {
  const std::string& name = scalar.name;
  if (name == "Int") {
    if (value.kind != ValueKind::kInt) return std::nullopt;
    auto v = ParseInt(value.text);
    if (!v || *v > INT32_MAX || *v < INT32_MIN) return std::nullopt;
    return json(*v);
  }
  if (name == "Float") {
    if (value.kind != ValueKind::kInt && value.kind != ValueKind::kFloat) return std::nullopt;
    double d = std::strtod(value.text.c_str(), nullptr);
    if (!std::isfinite(d)) return std::nullopt;
    return json(d);
  }
  if (name == "String") {
    if (value.kind != ValueKind::kString) return std::nullopt;
    return json(value.text);
  }
  if (name == "Boolean") {
    if (value.kind != ValueKind::kBoolean) return std::nullopt;
    return json(value.boolean);
  }
  if (name == "ID") {
    if (value.kind != ValueKind::kString && value.kind != ValueKind::kInt) return std::nullopt;
    return json(value.text);
  }
  return LiteralToJson(value, variables);
}

std::optional<json> CoerceLiteral(const Schema& schema, const Value& value, const TypeRef& type,
                                  const json* variables) {
  using K = TypeRef::Kind;
  if (value.kind == ValueKind::kVariable) {
    if (IsMissingVariable(value, variables)) return std::nullopt;
    const json& v = (*variables)[value.text];
    if (v.is_null() && type.kind == K::kNonNull) return std::nullopt;
    return v;
  }
  if (type.kind == K::kNonNull) {
    if (value.kind == ValueKind::kNull) return std::nullopt;
    return CoerceLiteral(schema, value, *type.of, variables);
  }
  if (value.kind == ValueKind::kNull) return json(nullptr);
  if (type.kind == K::kList) {
    const TypeRef& item_type = *type.of;
    if (value.kind == ValueKind::kList) {
      json out = json::array();
      for (const Value& item : value.list) {
        if (IsMissingVariable(item, variables)) {
          if (item_type.kind == K::kNonNull) return std::nullopt;
          out.push_back(nullptr);
          continue;
        }
        auto coerced = CoerceLiteral(schema, item, item_type, variables);
        if (!coerced) return std::nullopt;
        out.push_back(std::move(*coerced));
      }
      return out;
    }
    auto coerced = CoerceLiteral(schema, value, item_type, variables);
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
        if (!field_value || IsMissingVariable(*field_value, variables)) {
          if (field.default_value) {
            auto d = CoerceLiteral(schema, *field.default_value, *field.type, nullptr);
            if (!d) return std::nullopt;
            out[field.name] = std::move(*d);
          } else if (field.type->kind == K::kNonNull) {
            return std::nullopt;
          }
          continue;
        }
        auto coerced = CoerceLiteral(schema, *field_value, *field.type, variables);
        if (!coerced) return std::nullopt;
        out[field.name] = std::move(*coerced);
      }
      for (const auto& f : value.fields) {
        if (!named->FindInputField(f.name.value)) return std::nullopt;
      }
      if (named->one_of) {
        if (out.size() != 1 || out.begin()->is_null()) return std::nullopt;
      }
      return out;
    }
    case TypeKind::kEnum:
      if (value.kind != ValueKind::kEnum || !named->FindValue(value.text)) return std::nullopt;
      return json(value.text);
    case TypeKind::kScalar:
      return ParseScalarLiteral(*named, value, variables);
    default:
      return std::nullopt;
  }
}

}  // namespace platform::graphql::type

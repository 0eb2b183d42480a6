#include "server/graph/generated/output.h"

#include <cxxabi.h>

#include <cstdlib>

namespace server::graph::generated {

FieldValue String(const std::string& value) { return FieldValue::Leaf(value); }

FieldValue String(const std::optional<std::string>& value) {
  return value ? FieldValue::Leaf(*value) : FieldValue::Null();
}

FieldValue StringList(const std::vector<std::string>* values) {
  std::vector<FieldValue> items;
  if (values != nullptr) {
    items.reserve(values->size());
    for (const auto& v : *values) items.push_back(FieldValue::Leaf(v));
  }
  return FieldValue::List(std::move(items));
}

FieldValue Int(int64_t value) { return FieldValue::Leaf(value); }

FieldValue Int(const std::optional<int64_t>& value) {
  return value ? FieldValue::Leaf(*value) : FieldValue::Null();
}

FieldValue Boolean(bool value) { return FieldValue::Leaf(value); }

FieldValue Float(double value) { return FieldValue::Leaf(value); }

FieldValue Float(const std::optional<double>& value) {
  return value ? FieldValue::Leaf(*value) : FieldValue::Null();
}

FieldValue Time(const std::optional<model::Time>& value) {
  if (!value || value->IsZero()) return FieldValue::Null();
  return FieldValue::Leaf(model::FormatTime(*value));
}

FieldValue StringListMap(const std::map<std::string, std::vector<std::string>>* value) {
  if (value == nullptr) return FieldValue::Null();
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [key, list] : *value) obj[key] = list;
  return FieldValue::Leaf(std::move(obj));
}

FieldValue Any(const nlohmann::json& value) {
  return value.is_null() ? FieldValue::Null() : FieldValue::Leaf(value);
}

FieldValue AnyList(const std::vector<nlohmann::json>& values) {
  std::vector<FieldValue> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(Any(v));
  return FieldValue::List(std::move(items));
}

std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

}  // namespace server::graph::generated

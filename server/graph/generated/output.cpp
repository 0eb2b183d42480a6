/*
 * Turns what resolvers return into the FieldValue leaves, lists and nulls that a response is
 * completed from. The plain scalar converters look at the value alone. The three JSON converters
 * also take the FieldCall, because through MarkJSONLeaf they add the response path of each
 * non-null value to the JSONLeaves of the call's context. Marking and returning the leaf belong
 * together, so a new JSON converter needs both steps.
 */
#include "server/graph/generated/output.h"

#include <cxxabi.h>

#include <cstdlib>

#include "server/graph/generated/response.h"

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

namespace {

// Without a JSONLeaves in the context nothing is marked, and the caller still returns its leaf.
// The path is copied before index is appended, so one call can mark several elements.
void MarkJSONLeaf(const FieldCall& call, std::optional<int> index = std::nullopt) {
  JSONLeaves* leaves = JSONLeavesOf(call.ctx);
  if (leaves == nullptr) return;
  platform::graphql::language::Path path = call.path;
  if (index) path.emplace_back(*index);
  leaves->Add(std::move(path));
}

}  // namespace

FieldValue StringListMap(const FieldCall& call,
                         const std::map<std::string, std::vector<std::string>>* value) {
  if (value == nullptr) return FieldValue::Null();
  MarkJSONLeaf(call);
  // Starting from object() makes an empty map answer {}; a default-constructed json would be null.
  nlohmann::json obj = nlohmann::json::object();
  for (const auto& [key, list] : *value) obj[key] = list;
  return FieldValue::Leaf(std::move(obj));
}

FieldValue Any(const FieldCall& call, const nlohmann::json& value) {
  if (value.is_null()) return FieldValue::Null();
  MarkJSONLeaf(call);
  return FieldValue::Leaf(value);
}

FieldValue AnyList(const FieldCall& call, const std::vector<nlohmann::json>& values) {
  std::vector<FieldValue> items;
  items.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    // A null element keeps its place, so later indexes still match their positions in the
    // response, but it is not marked.
    if (values[i].is_null()) {
      items.push_back(FieldValue::Null());
      continue;
    }
    MarkJSONLeaf(call, static_cast<int>(i));
    items.push_back(FieldValue::Leaf(values[i]));
  }
  return FieldValue::List(std::move(items));
}

std::string TypeNameOf(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  // The name must be copied before the free below, as __cxa_demangle allocates its result with
  // malloc. When demangling fails the raw type name is used.
  std::string out = status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return out;
}

}  // namespace server::graph::generated

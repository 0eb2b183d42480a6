// Output converters: a field's bound value in the form the runtime completes. Objects travel as
// shared references (null for an absent reference); scalars as their output JSON; an absent list
// is an empty list.
#pragma once

#include <any>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/graphql/execution/execute.h"
#include "server/graph/generated/resolvers.h"

namespace server::graph::generated {

namespace execution = platform::graphql::execution;
using execution::FieldCall;
using execution::FieldValue;

// The bound value of the object whose field is resolved.
template <typename T>
const T& Parent(const FieldCall& call) {
  return *std::any_cast<const Ref<T>&>(call.parent);
}

template <typename T>
FieldValue Object(Ref<T> value) {
  return value ? FieldValue::Object(std::any(std::move(value))) : FieldValue::Null();
}

template <typename T>
FieldValue ObjectList(const RefList<T>& values) {
  std::vector<FieldValue> items;
  items.reserve(values.size());
  for (const auto& v : values) items.push_back(Object(v));
  return FieldValue::List(std::move(items));
}

FieldValue String(const std::string& value);
FieldValue String(const std::optional<std::string>& value);
FieldValue StringList(const std::vector<std::string>* values);
FieldValue Int(int64_t value);
FieldValue Int(const std::optional<int64_t>& value);
FieldValue Boolean(bool value);
// A non-finite Float is passed on as it is; the response writer refuses it (see response.h).
FieldValue Float(double value);
FieldValue Float(const std::optional<double>& value);
// The zero time counts as absent.
FieldValue Time(const std::optional<model::Time>& value);
// The JSON scalars register their response path (JSONLeaves of the call's context) so that their
// strings are written in the JSON writer's form.
// Hits and Duplicates: a JSON object of string lists; absent map -> null.
FieldValue StringListMap(const FieldCall& call,
                         const std::map<std::string, std::vector<std::string>>* value);
// Map and Any: the value as it is; a JSON null is an absent value.
FieldValue Any(const FieldCall& call, const nlohmann::json& value);
FieldValue AnyList(const FieldCall& call, const std::vector<nlohmann::json>& values);

// The name a value's type is reported by in "unexpected type" errors.
std::string TypeNameOf(const std::type_info& type);

}  // namespace server::graph::generated

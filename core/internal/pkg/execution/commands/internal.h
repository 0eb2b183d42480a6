// Helpers shared by the command implementations of this package.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "platform/errors/errors.h"
#include "plugin-api/decode.h"

namespace core::commands::internal {

namespace decode = plugin_api::decode;
using platform::json::Json;

// A context bounded by a time-out for the life of the scope; cancelled when the scope ends.
class BoundedContext {
 public:
  BoundedContext(const Context& parent, platform::context::Duration timeout) {
    auto [ctx, cancel] = platform::context::WithTimeout(parent, timeout);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  BoundedContext(const BoundedContext&) = delete;
  BoundedContext& operator=(const BoundedContext&) = delete;
  ~BoundedContext() { cancel_(); }

  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_ = Context::Background();
  platform::context::CancelFunc cancel_;
};

// The dependency, or an Error naming it when the store lacks it.
template <typename T>
T& Need(const std::shared_ptr<T>& dependency, std::string_view what) {
  if (!dependency) throw platform::errors::Errorf("the store has no {}", what);
  return *dependency;
}

// Members of a command object by the default rules; absent or null members give zero values.
inline std::string StringOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  return v == nullptr ? "" : decode::String(*v, name);
}
inline int64_t IntOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  return v == nullptr ? 0 : decode::Int(*v, name);
}
inline bool BoolOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  return v != nullptr && decode::Bool(*v, name);
}
inline std::vector<std::string> StringsOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  return v == nullptr ? std::vector<std::string>{} : decode::Strings(*v, name);
}

// Writes a list of strings, an empty one as null.
void WriteStringList(platform::json::Writer& w, const std::vector<std::string>& list);
// Writes an entity list, an empty one as null, absent entries as null.
void WriteEntityList(platform::json::Writer& w, const model::EntityList& list);
// Reads an entity (null: absent) and an entity list (null: empty).
std::shared_ptr<model::Entity> EntityOf(const Json& json, std::string_view name);
model::EntityList EntitiesOf(const Json& json, std::string_view name);

// Writes "type" as the first member of a command object.
inline void BeginCommand(platform::json::Writer& w, const Command& command) {
  w.BeginObject();
  w.Key("type").String(command.TypeName());
}

// The current time as RFC 3339 text in the local zone.
std::string NowText();

}  // namespace core::commands::internal

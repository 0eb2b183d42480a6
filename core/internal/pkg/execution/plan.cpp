#include "core/internal/pkg/execution/plan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <map>
#include <set>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/commands/entry_commands.h"
#include "core/internal/pkg/execution/commands/multi_command.h"
#include "core/pkg/e/e.h"
#include "core/pkg/model/location.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "plugin-api/decode.h"
#include "plugin-api/record.h"

namespace core::execution {

namespace errors = platform::errors;
namespace log = platform::log;
using platform::json::Json;

void Plan::Add(commands::CommandPtr command) {
  if (command) Commands.push_back(std::move(command));
}

void Plan::SetInt(const std::string& name, int64_t value) { IntVar[name] = value; }

void Plan::SetStrings(const std::string& name, std::vector<std::string> values) {
  StringsVar[name] = std::move(values);
}

void Plan::Execute(const Context& ctx) const { commands::ExecuteAll(ctx, *store, Commands); }

std::string Plan::MarshalJSON() const {
  platform::json::Writer w;
  WriteJSON(w);
  return w.Take();
}

void Plan::WriteJSON(platform::json::Writer& w) const {
  w.BeginObject();
  w.Key("commands");
  commands::WriteCommandList(w, Commands);
  w.Key("lock").String(Lock);
  w.Key("intVar").BeginObject();
  for (const auto& [name, value] : IntVar) w.Key(name).Int(value);
  w.EndObject();
  w.Key("stringsVar");
  w.BeginObject();
  for (const auto& [name, values] : StringsVar) {
    w.Key(name);
    plugin_api::WriteStrings(w, values, plugin_api::MarshalOptions{});
  }
  w.EndObject();
  w.EndObject();
}

namespace {

// The plan as named in messages: its lock and the types of its commands.
std::string Describe(const Plan& plan) {
  std::vector<std::string_view> types;
  for (const auto& command : plan.Commands) {
    types.push_back(command ? command->TypeName() : std::string_view("<nil>"));
  }
  return fmt::format("{{commands:[{}] lock:{}}}", fmt::join(types, " "), plan.Lock);
}

}  // namespace

std::string Plan::StoredForm() const {
  // The text is given the room of the store's last plan at once instead of growing to it step by
  // step, with an eighth more (and the final line break) for a plan that grows from one event to
  // the next, as a growing entity's does. Only a hint, so relaxed.
  std::atomic<size_t>* last_size =
      store && store->dependencies ? store->dependencies->plan_size_hint.get() : nullptr;
  std::string buffer;
  const size_t last = last_size ? last_size->load(std::memory_order_relaxed) : 0;
  buffer.reserve(last + last / 8 + 64);
  platform::json::Writer w(std::move(buffer));
  try {
    WriteJSON(w);
  } catch (const errors::Error& err) {
    throw e::InvalidJSON().Wrap(
        err, fmt::format("failed to marshal the execution plan {}", Describe(*this)));
  }
  std::string text = w.Take();
  text += '\n';
  if (last_size) last_size->store(text.size(), std::memory_order_relaxed);
  return text;
}

void Plan::Save(const Context&, platform::io::WriteCloser& writer) const {
  std::string text;
  try {
    text = StoredForm();
  } catch (const errors::Error&) {
    try {
      writer.Close();
    } catch (const errors::Error&) {
      // The encoding failure is what the caller must learn.
    }
    throw;
  }
  writer.Write(text);
  writer.Close();
}

void Plan::DeleteSilent(const Context& ctx, const std::string& key) const {
  if (!store || !store->Deps().execution_plan_repo) return;
  try {
    store->Deps().execution_plan_repo->DeleteAsync(ctx, key);
  } catch (const errors::Error&) {
    // A plan left behind is only read again under the same key, which no later event uses.
  }
}

std::unique_ptr<Plan> NewPlan(std::shared_ptr<client::Store> store) {
  auto plan = std::make_unique<Plan>();
  plan->Lock = store->lock;
  plan->store = std::move(store);
  return plan;
}

namespace {

namespace decode = plugin_api::decode;

void Decode(const Json& json, Plan& plan) {
  if (!json.is_object()) {
    throw errors::Errorf("cannot read plan: found {}, expected an object", json.type_name());
  }
  if (const Json* v = decode::Member(json, "commands", "plan")) {
    plan.Commands = commands::ReadCommandList(*v);
  }
  if (const Json* v = decode::Member(json, "lock", "plan")) plan.Lock = decode::String(*v, "lock");
  if (const Json* v = decode::Member(json, "intVar", "plan")) {
    if (!v->is_object()) {
      throw errors::Errorf("cannot read intVar: found {}, expected an object", v->type_name());
    }
    for (const auto& [name, value] : v->items()) plan.IntVar[name] = decode::Int(value, name);
  }
  if (const Json* v = decode::Member(json, "stringsVar", "plan")) {
    plan.StringsVar = decode::StringLists(*v, "stringsVar");
  }
}

// Re-locks the plan's entities for the store's lock ID, opens their files at the keys they were
// loaded from, and renews the storage keys of the files the plan writes.
void RecoverEntities(const Context& ctx, Plan& plan) {
  client::Store& store = *plan.store;
  std::map<std::string, std::string> locations;  // abandoned key to fresh key
  const bool compressed = store.Deps().settings.compress_entity_files;
  commands::LocationGenerator generate = [&locations, compressed](const std::string& old_key) {
    if (old_key.empty()) return old_key;
    if (auto it = locations.find(old_key); it != locations.end()) return it->second;
    auto [id, version] = model::ParseEntityLocation(old_key);
    std::string fresh = model::NewEntityLocation(id, version, compressed);
    locations.emplace(old_key, fresh);
    return fresh;
  };

  model::EntityList entities;
  for (const auto& command : plan.Commands) {
    if (auto* recoverable = dynamic_cast<commands::Recoverable*>(command.get())) {
      model::EntityList more = recoverable->RecoverableEntities();
      entities.insert(entities.end(), more.begin(), more.end());
    }
    if (auto* recoverable = dynamic_cast<commands::RecoverableLocation*>(command.get())) {
      recoverable->RecoverLocations(generate);
    }
  }

  // Every entity is locked, its row created when missing: that of an entity the plan creates
  // when the first attempt stopped before creating it, and that of an entity the plan read when
  // the plan (its clean-up deletes the entities it merged away) or a later stored plan deleted it
  // after this one finished, its deletion lost to a crash. The stored plans run again in the
  // order they first took their locks, so each writes what it wrote the first time and the
  // deletions come back with the later plans that made them; a plan dropped instead would leave
  // the earlier plans' writes last. Every lock taken is in store.locked_entities, so that the
  // caller can release them should the resumption fail.
  if (!entities.empty() && !store.Deps().entity_repo) {
    throw errors::Error("the store has no entity repository");
  }
  if (!entities.empty() && !store.Deps().entity_loader) {
    throw errors::Error("the store has no entity loader");
  }
  std::set<std::string> locked;
  for (const auto& entity : entities) {
    if (!entity || !locked.insert(entity->ID).second) continue;
    store.Deps().entity_repo->FindLocked(ctx, entity->ID, store.lock);
    store.locked_entities.Add({entity->ID});
  }
  for (const auto& entity : entities) {
    if (!entity) continue;
    auto file = entio::Open(store.Deps().entity_loader, entity->OldS3Key);
    entity->File = file;
    store.closer_registry.Add(file);
  }

  if (locations.empty()) return;
  std::vector<std::string> abandoned;
  abandoned.reserve(locations.size());
  for (const auto& [old_key, fresh] : locations) abandoned.push_back(old_key);
  plan.Add(commands::DeleteEntitySilent(abandoned));
}

}  // namespace

std::unique_ptr<Plan> OpenPlan(const Context& ctx, std::shared_ptr<client::Store> store,
                               platform::io::Reader& reader) {
  auto plan = NewPlan(std::move(store));
  try {
    Decode(platform::json::Parse(platform::io::ReadAll(reader)), *plan);
  } catch (const errors::Error& err) {
    throw errors::IllegalFormat().Wrap(err, "could not unmarshal plan");
  }
  if (!plan->Lock.empty()) plan->store->lock = plan->Lock;
  RecoverEntities(ctx, *plan);
  return plan;
}

namespace {

void CloseQuietly(platform::io::Closer& closer) {
  try {
    closer.Close();
  } catch (const errors::Error&) {
    // The plan was read (or failed to) already; a failing close changes nothing of that.
  }
}

}  // namespace

void SavePlan(const Context& ctx, client::Store& store, const std::string& key, const Plan& plan) {
  // Encoded before the storage is asked for anything: a plan that cannot be encoded leaves what is
  // stored under key as it was.
  std::string text = plan.StoredForm();
  store.Deps().execution_plan_repo->Put(ctx, key, std::move(text));
}

std::unique_ptr<platform::io::ReadCloser> FindStoredPlan(const Context& ctx,
                                                         client::ExecutionPlanRepo& plans,
                                                         const std::string& key) {
  try {
    return plans.NewReader(ctx, key);
  } catch (const errors::Error& err) {
    if (errors::Is(err, client::NoSuchKey())) return nullptr;
    throw;
  }
}

std::unique_ptr<Plan> LoadAndSavePlan(const Context& ctx,
                                      const std::shared_ptr<client::Store>& store,
                                      const std::string& key) {
  std::unique_ptr<platform::io::ReadCloser> reader =
      FindStoredPlan(ctx, *store->Deps().execution_plan_repo, key);
  if (!reader) return nullptr;
  std::unique_ptr<Plan> plan;
  try {
    plan = OpenPlan(ctx, store, *reader);
    log::Info().Field("planKey", key).Field("lockID", plan->Lock).Msg("loaded existing plan");
    SavePlan(ctx, *store, key, *plan);
  } catch (...) {
    // The failure to open or store the plan is what the caller must learn; the reader is only let
    // go of. Rethrown unchanged.
    CloseQuietly(*reader);
    throw;
  }
  CloseQuietly(*reader);
  return plan;
}

}  // namespace core::execution

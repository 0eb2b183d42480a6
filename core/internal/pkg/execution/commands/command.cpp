/*
 * Turns lists of plan commands into JSON and back, and runs them against a store. Reading checks
 * the shape and type of each element first, then finds the factory registered for the type and
 * lets it decode the element. ExecuteAll gathers the writes of neighbouring joinable commands in
 * one joint write where the store offers one, and flushes it before a command that has to run by
 * itself. The helpers in internal read and write entity members with the same treatment of null
 * elements in both directions.
 */
#include "core/internal/pkg/execution/commands/command.h"

#include <functional>
#include <string_view>
#include <utility>

#include "core/internal/pkg/execution/commands/commands.h"
#include "core/internal/pkg/execution/commands/internal.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"
#include "plugin-api/record.h"

namespace core::commands {
namespace {

using platform::json::Json;
using Factory = std::function<CommandPtr(const Json&)>;

template <typename T>
std::pair<std::string_view, Factory> Kind() {
  // The registry keeps this view for the life of the process, so T::kType needs static storage.
  return {T::kType, [](const Json& json) -> CommandPtr { return T::FromJson(json); }};
}

// Every command kind by its type name.
const std::vector<std::pair<std::string_view, Factory>>& Registry() {
  // Built on the first call and never changed afterwards, so the factory pointers handed out by
  // FactoryOf stay valid. A kind left out here can still be written, but ReadCommandList rejects
  // it.
  static const std::vector<std::pair<std::string_view, Factory>> kRegistry = {
      Kind<CreateEntityEntryCommand>(),
      Kind<UpdateEntityEntryCommand>(),
      Kind<DeleteEntityEntryCommand>(),
      Kind<CreateRecordEntryCommand>(),
      Kind<UpdateRecordEntryCommand>(),
      Kind<DeleteRecordEntryCommand>(),
      Kind<DeleteEntityCommand>(),
      Kind<MultiCommand>(),
      Kind<ReleaseLocksCommand>(),
      Kind<CreateIndexCommand>(),
      Kind<ModifyIndexesCommand>(),
      Kind<SaveEntityCommand>(),
      Kind<SaveSplitEntityCommand>(),
      Kind<SendEntityEventsCommand>(),
      Kind<SendDisassembleOutdatedCommand>(),
      Kind<DeleteSnapshotsCommand>(),
      Kind<TriggerStateRectificationCommand>(),
  };
  return kRegistry;
}

// Compares the name exactly, case included. An unknown type gives null, which ReadCommandList
// turns into its error.
const Factory* FactoryOf(std::string_view type) {
  for (const auto& [name, factory] : Registry()) {
    if (name == type) return &factory;
  }
  return nullptr;
}

}  // namespace

const Joinable* JoinableOf(const Command& command) {
  const auto* joinable = dynamic_cast<const Joinable*>(&command);
  // The cast alone is not enough: a command may implement the hook and still refuse, as a
  // multi-command does when a member cannot join.
  return joinable != nullptr && joinable->CanJoin() ? joinable : nullptr;
}

std::unique_ptr<client::JointWrite> NewJointWrite(client::Store& store) {
  client::Dependencies& deps = store.Deps();
  auto* source = dynamic_cast<client::JointWrites*>(deps.entity_repo.get());
  // The three other repositories are dereferenced below, so each must be present. Null is no error
  // here: ExecuteAll then runs each command by itself.
  if (source == nullptr || !deps.record_repo || !deps.index_repo || !deps.reverse_index_repo) {
    return nullptr;
  }
  return source->NewJointWrite(*deps.record_repo, *deps.index_repo, *deps.reverse_index_repo);
}

void ExecuteAll(const Context& ctx, client::Store& store, const CommandList& commands) {
  std::unique_ptr<client::JointWrite> joint = NewJointWrite(store);
  size_t joined = 0;  // commands whose writes wait in joint
  auto apply = [&] {
    // Without this check, two non-joining commands in a row would trigger a joint write with
    // nothing in it.
    if (joined == 0) return;
    joint->Apply(ctx);
    platform::log::Debug().Field("commands", joined).Msg("applied the writes of joined commands");
    joined = 0;
  };
  // For joinable A and B, non-joining C and joinable D, joined climbs to 2, C forces one Apply for
  // A and B and then executes, and D is applied after the loop. If HandOver throws, the loop ends
  // without applying the writes still waiting.
  for (const auto& command : commands) {
    if (joint) {
      if (const Joinable* joinable = JoinableOf(*command)) {
        joinable->HandOver(*joint);
        ++joined;
        continue;
      }
      // The waiting writes come earlier in the plan, so they must be made before this command runs
      // and possibly depends on them.
      apply();
    }
    command->Execute(ctx, store);
  }
  if (joint) apply();
}

void WriteCommandList(platform::json::Writer& w, const CommandList& list) {
  // ReadCommandList maps null back to an empty list, so the empty case survives a round trip.
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& command : list) {
    if (command) {
      command->WriteJSON(w);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

CommandList ReadCommandList(const Json& json) {
  if (json.is_null()) return {};
  if (!json.is_array()) {
    throw platform::errors::Errorf("cannot read command list: found {}, expected an array",
                                   json.type_name());
  }
  // Every element must be an object with a readable type before any is decoded.
  std::vector<std::string> types;
  types.reserve(json.size());
  for (const Json& element : json) {
    if (!element.is_object()) {
      throw platform::errors::Errorf("cannot read command: found {}, expected an object",
                                     element.type_name());
    }
    types.push_back(internal::StringOf(element, "type"));
  }
  CommandList list;
  list.reserve(json.size());
  // types[i] belongs to json[i], since the first pass added exactly one entry per element. A throw
  // here discards the commands decoded so far.
  for (size_t i = 0; i < types.size(); ++i) {
    const Factory* factory = FactoryOf(types[i]);
    if (factory == nullptr) {
      throw platform::errors::Errorf("invalid type in command list: {}", types[i]);
    }
    list.push_back((*factory)(json[i]));
  }
  return list;
}

CommandList UnmarshalCommandList(std::string_view text) {
  return ReadCommandList(platform::json::Parse(text));
}

std::string MarshalCommand(const Command& command) {
  platform::json::Writer w;
  command.WriteJSON(w);
  return w.Take();
}

namespace internal {

void WriteStringList(platform::json::Writer& w, const std::vector<std::string>& list) {
  plugin_api::WriteStrings(w, list, plugin_api::MarshalOptions{});
}

void WriteEntityList(platform::json::Writer& w, const model::EntityList& list) {
  if (list.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& entity : list) {
    if (entity) {
      model::WriteEntity(w, *entity);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

std::shared_ptr<model::Entity> EntityOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  if (v == nullptr) return nullptr;
  return std::make_shared<model::Entity>(model::EntityFromJson(*v));
}

model::EntityList EntitiesOf(const Json& json, std::string_view name) {
  const Json* v = decode::Member(json, name, "command");
  if (v == nullptr) return {};
  if (!v->is_array()) {
    throw platform::errors::Errorf("cannot read {}: found {}, expected an array", name,
                                   v->type_name());
  }
  model::EntityList list;
  list.reserve(v->size());
  for (const Json& element : *v) {
    if (element.is_null()) {
      // A null element keeps its place, so positions match the list that WriteEntityList wrote.
      list.push_back(nullptr);
    } else {
      list.push_back(std::make_shared<model::Entity>(model::EntityFromJson(element)));
    }
  }
  return list;
}

std::string NowText() { return platform::timefmt::Format(platform::timefmt::Clock::now()); }

}  // namespace internal
}  // namespace core::commands

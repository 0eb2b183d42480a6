/*
 * Groups commands into one that runs, serialises, recovers and joins by passing each request on to
 * its members in list order. The builders below turn entities and record IDs into such groups:
 * they skip null entities, collect the commands, and return null when none was collected, so a
 * caller must check the result. Order inside a group matters, because the first failure ends the
 * run and leaves the later members undone.
 */
#include "core/internal/pkg/execution/commands/multi_command.h"

#include "core/internal/pkg/execution/commands/entry_commands.h"
#include "core/internal/pkg/execution/commands/file_commands.h"
#include "core/internal/pkg/execution/commands/internal.h"
#include "plugin-api/record_id.h"

namespace core::commands {
namespace {

using platform::json::Json;

// The builders share this ending. A null result can be passed on inside a list to
// CreateMultiCommand, which drops null entries.
std::shared_ptr<MultiCommand> NoneIfEmpty(const CommandList& commands) {
  if (commands.empty()) return nullptr;
  return CreateMultiCommand(commands);
}

// Only the ID of the parsed reference reaches the row update; whatever else the reference carries
// is not passed on.
std::shared_ptr<UpdateRecordEntryCommand> CreateRelocationRewrite(const std::string& reference,
                                                                  const std::string& entity_id,
                                                                  const std::string& time) {
  return UpdateRecordEntry(plugin_api::ParseRecordID(reference).ID, entity_id, time);
}

}  // namespace

void MultiCommand::Execute(const Context& ctx, client::Store& store) {
  ExecuteAll(ctx, store, Commands);
}

// A single member that cannot join rules out the whole group; an empty group can join. Members are
// dereferenced unchecked here, so Commands must hold no null, which CreateMultiCommand ensures for
// the lists it builds.
bool MultiCommand::CanJoin() const {
  for (const auto& command : Commands) {
    if (JoinableOf(*command) == nullptr) return false;
  }
  return true;
}

// A member that cannot join is passed over without an error, so CanJoin must hold before this is
// called, or that member's writes would be missing from the joint write.
void MultiCommand::HandOver(client::JointWrite& write) const {
  for (const auto& command : Commands) {
    if (const Joinable* joinable = JoinableOf(*command)) joinable->HandOver(write);
  }
}

void MultiCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("commands");
  WriteCommandList(w, Commands);
  w.EndObject();
}

model::EntityList MultiCommand::RecoverableEntities() {
  model::EntityList entities;
  for (const auto& command : Commands) {
    if (auto* recoverable = dynamic_cast<Recoverable*>(command.get())) {
      // Kept in a local because begin and end must come from the same list; two calls would return
      // two separate ones. A nested group answers for its own members in the same way.
      model::EntityList more = recoverable->RecoverableEntities();
      entities.insert(entities.end(), more.begin(), more.end());
    }
  }
  return entities;
}

void MultiCommand::RecoverLocations(const LocationGenerator& generator) {
  for (const auto& command : Commands) {
    if (auto* recoverable = dynamic_cast<RecoverableLocation*>(command.get())) {
      recoverable->RecoverLocations(generator);
    }
  }
}

// An absent "commands" member gives an empty group rather than an error.
std::shared_ptr<MultiCommand> MultiCommand::FromJson(const Json& json) {
  auto c = std::make_shared<MultiCommand>();
  if (const Json* v = internal::decode::Member(json, "commands", "command")) {
    c->Commands = ReadCommandList(*v);
  }
  return c;
}

std::shared_ptr<MultiCommand> CreateMultiCommand(const CommandList& commands) {
  auto c = std::make_shared<MultiCommand>();
  for (const auto& command : commands) {
    if (command) c->Commands.push_back(command);
  }
  return c;
}

std::shared_ptr<MultiCommand> UpdateEntities(const model::EntityList& entities, bool compressed) {
  CommandList commands;
  for (const auto& entity : entities) {
    if (!entity) continue;
    // The row command moves the entity to its next key first, so the file is written there.
    auto update = UpdateEntityEntry(*entity, compressed);
    // The save is built after the row command but placed before it. A failed save then ends the
    // run with the row not yet updated, so the row does not point to a file that was never
    // written.
    commands.push_back(SaveEntity(entity, {entity}, {}));
    commands.push_back(update);
  }
  return NoneIfEmpty(commands);
}

std::shared_ptr<MultiCommand> RelocateRecords(const model::Entity& target,
                                              const model::EntityList& obsolete) {
  if (obsolete.empty()) return nullptr;
  // Read once, so all rewrites of one call carry the same time. Two obsolete entities with 2 and 1
  // nodes give three commands with one stamp.
  std::string now = internal::NowText();
  CommandList commands;
  for (const auto& entity : obsolete) {
    if (!entity || !entity->Header) continue;
    for (const auto& reference : entity->Header->Nodes()) {
      commands.push_back(CreateRelocationRewrite(reference, target.ID, now));
    }
  }
  return NoneIfEmpty(commands);
}

// Works as RelocateRecords does, except that each record is pointed to the entity whose graph
// holds it.
std::shared_ptr<MultiCommand> RewriteRecords(const model::EntityList& entities) {
  if (entities.empty()) return nullptr;
  std::string now = internal::NowText();
  CommandList commands;
  for (const auto& entity : entities) {
    if (!entity || !entity->Header) continue;
    for (const auto& reference : entity->Header->Nodes()) {
      commands.push_back(CreateRelocationRewrite(reference, entity->ID, now));
    }
  }
  return NoneIfEmpty(commands);
}

std::shared_ptr<MultiCommand> CleanUp(const model::Entity* kept,
                                      const model::EntityList& mentioned_in_bans,
                                      const model::EntityList& orphaned_entities,
                                      const std::vector<std::string>& orphaned_record_ids) {
  CommandList commands;
  std::vector<std::string> files;
  for (const auto& orphan : orphaned_entities) {
    if (!orphan) continue;
    // Rows go before files: if the run breaks off in between, a file without a row remains, not a
    // row whose file is gone.
    commands.push_back(DeleteEntityEntrySilent(orphan->ID));
    files.push_back(orphan->S3Key);
  }
  if (kept != nullptr && !kept->OldS3Key.empty()) files.push_back(kept->OldS3Key);
  for (const auto& entity : mentioned_in_bans) {
    // Equal keys mean that the entity still uses that file. With S3Key "k2" and OldS3Key "k1" the
    // file "k1" goes; with "k1" in both, nothing is added.
    if (entity && entity->S3Key != entity->OldS3Key) files.push_back(entity->OldS3Key);
  }
  if (!files.empty()) commands.push_back(DeleteEntitySilent(files));
  for (const auto& id : orphaned_record_ids) commands.push_back(DeleteRecordEntrySilent(id));
  return NoneIfEmpty(commands);
}

}  // namespace core::commands

// "MULTI_COMMAND" and the builders that group row and file commands into one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"

namespace core::commands {

// Runs its members in order with the same context and store (ExecuteAll); the first failure ends
// it. Both resumption hooks are passed on to the members that have them, in member order; it joins
// when every member joins.
class MultiCommand final : public Command,
                           public Recoverable,
                           public RecoverableLocation,
                           public Joinable {
 public:
  static constexpr std::string_view kType = "MULTI_COMMAND";
  CommandList Commands;  // "commands"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  model::EntityList RecoverableEntities() override;
  void RecoverLocations(const LocationGenerator& generator) override;
  bool CanJoin() const override;
  void HandOver(client::JointWrite& write) const override;
  static std::shared_ptr<MultiCommand> FromJson(const platform::json::Json& json);
};

// A multi-command of the given commands; absent ones are left out.
std::shared_ptr<MultiCommand> CreateMultiCommand(const CommandList& commands);

// Entities whose header changed (connection bans): per entity, "SAVE_ENTITY" of its own records
// under its next storage key (of a compressed file when compressed), then its
// "UPDATE_ENTITY_ENTRY". None for an empty list.
std::shared_ptr<MultiCommand> UpdateEntities(const model::EntityList& entities, bool compressed);
// Points every record of each obsolete entity's graph to the target, stamped with one time.
// None when no command results.
std::shared_ptr<MultiCommand> RelocateRecords(const model::Entity& target,
                                              const model::EntityList& obsolete);
// Points every record of each entity's graph to that entity. None when no command results.
std::shared_ptr<MultiCommand> RewriteRecords(const model::EntityList& entities);
// The closing tidy-up of a plan: silent deletes of the orphaned rows, then one "DELETE_ENTITY"
// of the orphans' files, the kept entity's previous file and the previous files of the entities
// mentioned in bans that were rewritten, then silent deletes of the orphaned record rows. None
// when there is nothing to remove. kept may be null.
std::shared_ptr<MultiCommand> CleanUp(const model::Entity* kept,
                                      const model::EntityList& mentioned_in_bans,
                                      const model::EntityList& orphaned_entities,
                                      const std::vector<std::string>& orphaned_record_ids);

}  // namespace core::commands

// The commands that keep the entity and record rows and the entity locks up to date, the removal
// of entity files, and their builders.
//
// Each row command makes one repository call under its own time-out (which can only shorten the
// caller's deadline) and relies on the repositories to make it repeatable: creating replaces a
// row, updating creates a missing one, deleting a missing row or releasing a free lock succeeds.
// A silent delete logs its failure at warn level and succeeds. The creating and updating commands
// and the lock release are joinable (command.h): in a plan over a store that joins writes, their
// rows are written together with those of their neighbours. The lock release frees all its
// entities in one write on such a store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "core/pkg/model/entry.h"
#include "plugin-api/record.h"

namespace core::commands {

// "CREATE_ENTITY_ENTRY": stores the row; the location hook renews its storage key.
class CreateEntityEntryCommand final : public Command, public RecoverableLocation, public Joinable {
 public:
  static constexpr std::string_view kType = "CREATE_ENTITY_ENTRY";
  model::EntityEntry Entry;  // "entry"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  void RecoverLocations(const LocationGenerator& generator) override;
  static std::shared_ptr<CreateEntityEntryCommand> FromJson(const platform::json::Json& json);
};

// "UPDATE_ENTITY_ENTRY": points the row to a new file; the location hook renews S3Key.
class UpdateEntityEntryCommand final : public Command, public RecoverableLocation, public Joinable {
 public:
  static constexpr std::string_view kType = "UPDATE_ENTITY_ENTRY";
  std::string ID;           // "id"
  std::string S3Key;        // "s3Key"
  int64_t RecordCount = 0;  // "recordCount"
  std::string Updated;      // "updated"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  void RecoverLocations(const LocationGenerator& generator) override;
  static std::shared_ptr<UpdateEntityEntryCommand> FromJson(const platform::json::Json& json);
};

// "DELETE_ENTITY_ENTRY".
class DeleteEntityEntryCommand final : public Command {
 public:
  static constexpr std::string_view kType = "DELETE_ENTITY_ENTRY";
  std::string ID;       // "id"
  bool Silent = false;  // "silent"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<DeleteEntityEntryCommand> FromJson(const platform::json::Json& json);
};

// "CREATE_RECORD_ENTRY".
class CreateRecordEntryCommand final : public Command, public Joinable {
 public:
  static constexpr std::string_view kType = "CREATE_RECORD_ENTRY";
  model::RecordEntry Entry;  // "entry"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  static std::shared_ptr<CreateRecordEntryCommand> FromJson(const platform::json::Json& json);
};

// "UPDATE_RECORD_ENTRY": moves a record row to another entity.
class UpdateRecordEntryCommand final : public Command, public Joinable {
 public:
  static constexpr std::string_view kType = "UPDATE_RECORD_ENTRY";
  std::string ID;        // "id"
  std::string Location;  // "location"
  std::string Updated;   // "updated"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  static std::shared_ptr<UpdateRecordEntryCommand> FromJson(const platform::json::Json& json);
};

// "DELETE_RECORD_ENTRY".
class DeleteRecordEntryCommand final : public Command {
 public:
  static constexpr std::string_view kType = "DELETE_RECORD_ENTRY";
  std::string ID;       // "id"
  bool Silent = false;  // "silent"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<DeleteRecordEntryCommand> FromJson(const platform::json::Json& json);
};

// "DELETE_ENTITY": hands entity-file keys to the entity deleter; always succeeds.
class DeleteEntityCommand final : public Command {
 public:
  static constexpr std::string_view kType = "DELETE_ENTITY";
  std::vector<std::string> S3Keys;  // "s3Keys"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<DeleteEntityCommand> FromJson(const platform::json::Json& json);
};

// "RELEASE_LOCKS": frees the locks, on a store that joins writes all in one write, else one by
// one; the first failure ends it, the IDs behind it stay locked until the command runs again.
class ReleaseLocksCommand final : public Command, public Joinable {
 public:
  static constexpr std::string_view kType = "RELEASE_LOCKS";
  std::vector<std::string> EntityIDs;  // "entityIDs"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  void HandOver(client::JointWrite& write) const override;
  static std::shared_ptr<ReleaseLocksCommand> FromJson(const platform::json::Json& json);
};

// Builders.

// A row from the entity: ID, S3Key, node count of its graph, the header's times, the entity's
// lock as lock constraint.
std::shared_ptr<CreateEntityEntryCommand> CreateEntityEntry(const model::Entity& entity);
// Moves the entity to the next version's storage key (of a compressed file when compressed) and
// stamps its header's update time now, then describes the row change.
std::shared_ptr<UpdateEntityEntryCommand> UpdateEntityEntry(model::Entity& entity, bool compressed);
std::shared_ptr<DeleteEntityEntryCommand> DeleteEntityEntrySilent(const std::string& entity_id);
// None when either is absent; else a row for the record (its meta version) located at the
// entity, created and updated now.
std::shared_ptr<CreateRecordEntryCommand> CreateRecordEntry(const plugin_api::Record* record,
                                                            const model::Entity* entity);
std::shared_ptr<UpdateRecordEntryCommand> UpdateRecordEntry(const std::string& record_id,
                                                            const std::string& location,
                                                            const std::string& updated);
std::shared_ptr<DeleteRecordEntryCommand> DeleteRecordEntrySilent(const std::string& record_id);
std::shared_ptr<DeleteEntityCommand> DeleteEntitySilent(const std::vector<std::string>& keys);
// None for an empty list.
std::shared_ptr<ReleaseLocksCommand> ReleaseLocks(const std::vector<std::string>& entity_ids);

}  // namespace core::commands

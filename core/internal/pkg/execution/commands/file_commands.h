// The commands that write entity files.
//
// "SAVE_ENTITY" writes one entity's new file: its header, the current record lines of the
// copy-records entities' files in order, then the new records stamped with one assemble time.
// "SAVE_SPLIT_ENTITY" writes the files of an entity split in parts: the split entity and every
// split-off entity receive the records of the split entity's current file that are nodes of
// their own graph.
//
// A file is produced on the command's task straight into the storage (direct_file.h); a failure
// of the storage or of reading a source ends it at once, and the cut-off file is never stored as
// complete. Whatever the outcome, every entity written gets a readable file at its storage key,
// registered with the store's closer registry, so later steps read its records from the new file.
// An entity whose records are read but which has no open file gets one at the key it was loaded
// from (OldS3Key).
//
// While the plan that built them runs, the commands work on the live entities given to their
// builder; the stored plan carries copies (same ID, keys, lock, shared header, records, file),
// to which RecoverableEntities rebinds a resumed command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "plugin-api/record.h"

namespace core::commands {

// "SAVE_ENTITY".
class SaveEntityCommand final : public Command, public Recoverable, public RecoverableLocation {
 public:
  static constexpr std::string_view kType = "SAVE_ENTITY";
  std::shared_ptr<model::Entity> EntityRecoverable;  // "entity"
  model::EntityList CopyRecordsEntitiesRecoverable;  // "copyRecordsEntities"
  std::vector<plugin_api::Record> Records;           // "records": appended after the copies

  SaveEntityCommand() = default;
  SaveEntityCommand(std::shared_ptr<model::Entity> entity, model::EntityList copy_records_entities,
                    std::vector<plugin_api::Record> records);

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  // The entity followed by the copy-records entities.
  model::EntityList RecoverableEntities() override;
  // Renews the entity's storage key; the copy-records entities' files are only read.
  void RecoverLocations(const LocationGenerator& generator) override;
  static std::shared_ptr<SaveEntityCommand> FromJson(const platform::json::Json& json);

  // The entities the command works on (live ones, or the stored copies once rebound).
  const std::shared_ptr<model::Entity>& entity() const { return entity_; }
  const model::EntityList& copy_records_entities() const { return copy_records_entities_; }

 private:
  // The header encoded as the entity's file writes it (DirectFile::EncodeHeader), made once for
  // header_of when the plan is stored and reused by the file: a large entity's header is then
  // encoded once per event instead of once for the file and once per mention in the plan. The
  // plan is stored after its builders have finished with the header and executed after that, so
  // the header does not change in between; the object is held, so no other one can take its
  // address.
  struct EncodedHeader {
    std::shared_ptr<const model::EntityHeader> header_of;
    std::string json;
    bool plan_differs = false;  // the plan's escaping writes json otherwise (see WriteJSON)
  };
  // The encoding of header, made now unless it is the one kept.
  const EncodedHeader& EncodedFileHeader(const std::shared_ptr<model::EntityHeader>& header) const;

  std::shared_ptr<model::Entity> entity_;    // whose file is written
  model::EntityList copy_records_entities_;  // whose current records are copied, in order
  mutable std::optional<EncodedHeader> encoded_header_;  // see EncodedHeader
};

// "SAVE_SPLIT_ENTITY".
class SaveSplitEntityCommand final : public Command,
                                     public Recoverable,
                                     public RecoverableLocation {
 public:
  static constexpr std::string_view kType = "SAVE_SPLIT_ENTITY";
  std::shared_ptr<model::Entity> EntityRecoverable;  // "entity": the entity being split
  model::EntityList CopyRecordsEntitiesRecoverable;  // "copyRecordsEntities": split-off entities

  SaveSplitEntityCommand() = default;
  SaveSplitEntityCommand(std::shared_ptr<model::Entity> entity, model::EntityList split_off);

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  // The split entity followed by the split-off entities.
  model::EntityList RecoverableEntities() override;
  // Renews the storage keys of the split entity and of every split-off entity.
  void RecoverLocations(const LocationGenerator& generator) override;
  static std::shared_ptr<SaveSplitEntityCommand> FromJson(const platform::json::Json& json);

  const std::shared_ptr<model::Entity>& entity() const { return entity_; }
  const model::EntityList& copy_records_entities() const { return copy_records_entities_; }

 private:
  std::shared_ptr<model::Entity> entity_;    // the entity being split
  model::EntityList copy_records_entities_;  // the entities split off from it
};

// A new entity value with the same ID, keys, lock, header (shared), records and file.
std::shared_ptr<model::Entity> CreateRecoverableEntity(const std::shared_ptr<model::Entity>& e);
model::EntityList CreateRecoverableEntities(const model::EntityList& entities);

std::shared_ptr<SaveEntityCommand> SaveEntity(std::shared_ptr<model::Entity> entity,
                                              model::EntityList copy_records_entities,
                                              std::vector<plugin_api::Record> records);
std::shared_ptr<SaveSplitEntityCommand> SaveSplitEntity(std::shared_ptr<model::Entity> entity,
                                                        model::EntityList split_off);

}  // namespace core::commands

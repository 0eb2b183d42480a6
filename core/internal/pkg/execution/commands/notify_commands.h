// The commands that announce a decision and queue the follow-up work it causes: entity events
// to the entity stream (with one metric line each), the disassembly of outdated record versions
// and the reassembly of rectification candidates to the raw-data queue, and the removal of
// snapshots. Running one again after a partial run sends its events again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "core/pkg/api/entity_event.h"
#include "plugin-api/dispatcher/types.h"
#include "plugin-api/record.h"

namespace core::commands {

// "SEND_ENTITY_EVENTS": per event, prints "METRIC EntityReport %d" (the change in the number of
// entities) and writes the event; flushes the stream after the last one.
class SendEntityEventsCommand final : public Command {
 public:
  static constexpr std::string_view kType = "SEND_ENTITY_EVENTS";
  std::vector<api::EntityEvent> Events;  // "events"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<SendEntityEventsCommand> FromJson(const platform::json::Json& json);
};

// "SEND_DISASSEMBLE_OUTDATED": one "DISASSEMBLE" event for all outdated record versions, whose
// request is DisassembleOutdatedRequest(OutdatedRecordIDs).
class SendDisassembleOutdatedCommand final : public Command {
 public:
  static constexpr std::string_view kType = "SEND_DISASSEMBLE_OUTDATED";
  std::vector<std::string> OutdatedRecordIDs;  // "outdatedRecordIDs": "id:version"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<SendDisassembleOutdatedCommand> FromJson(const platform::json::Json& json);
};

// "DELETE_SNAPSHOTS".
class DeleteSnapshotsCommand final : public Command {
 public:
  static constexpr std::string_view kType = "DELETE_SNAPSHOTS";
  std::vector<std::string> EntityIDs;  // "entityIDs"
  std::vector<std::string> RecordIDs;  // "recordIDs"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<DeleteSnapshotsCommand> FromJson(const platform::json::Json& json);
};

// "TRIGGER_STATE_RECTIFICATION": one "ASSEMBLE" event per record, flagged "STATE_RECTIFICATION".
class TriggerStateRectificationCommand final : public Command {
 public:
  static constexpr std::string_view kType = "TRIGGER_STATE_RECTIFICATION";
  std::vector<plugin_api::Record> Records;  // "records"

  std::string_view TypeName() const override { return kType; }
  void Execute(const Context& ctx, client::Store& store) override;
  void WriteJSON(platform::json::Writer& w) const override;
  static std::shared_ptr<TriggerStateRectificationCommand> FromJson(
      const platform::json::Json& json);
};

// The change in the number of entities an event stands for: CREATE 1, DELETE -1, MERGE minus the
// obsolete entities, SPLIT the entities minus 1, anything else 0.
int64_t EntityCountChange(const api::EntityEvent& event);

std::shared_ptr<SendEntityEventsCommand> SendEntityEvents(std::vector<api::EntityEvent> events);
std::shared_ptr<SendDisassembleOutdatedCommand> SendDisassembleOutdated(
    std::vector<std::string> outdated_record_ids);
// The request of the disassembly of outdated record versions: the references, no edges, no ban,
// meta user "core" and reason "outdatedVersion".
plugin_api::dispatcher::DisassembleInput DisassembleOutdatedRequest(
    std::vector<std::string> outdated_record_ids);
// True for a request with that meta: the disassembly then removes only versions that are still
// outdated when it runs (disassemble.h).
bool IsDisassembleOutdatedRequest(const plugin_api::dispatcher::DisassembleInput& request);
std::shared_ptr<DeleteSnapshotsCommand> DeleteSnapshots(std::vector<std::string> entity_ids,
                                                        std::vector<std::string> record_ids);
std::shared_ptr<TriggerStateRectificationCommand> TriggerStateRectification(
    std::vector<plugin_api::Record> records);

}  // namespace core::commands

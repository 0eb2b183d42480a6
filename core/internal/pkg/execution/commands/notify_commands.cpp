/*
 * Sends entity events, disassembly requests and reassembly requests to the store's streams, and
 * deletes snapshots. Each command fetches its dependency through Need before doing anything else
 * with the store, so a store without it fails before anything is sent or deleted. The stream
 * commands write all their events first and flush once at the end. WriteJSON and FromJson are
 * counterparts that use the same member names, and the builders at the end only move their
 * arguments into a new command.
 */
#include "core/internal/pkg/execution/commands/notify_commands.h"

#include <fmt/format.h>

#include "core/internal/pkg/execution/commands/internal.h"
#include "core/pkg/resilience/resilience.h"
#include "platform/log/log.h"
#include "plugin-api/dispatcher/event.h"

namespace core::commands {
namespace {

namespace dispatcher = plugin_api::dispatcher;
using internal::BoundedContext;
using internal::Need;
using platform::json::Json;

// The meta of the disassembly of outdated record versions.
constexpr std::string_view kOutdatedUser = "core";
// DisassembleOutdatedRequest writes the user and this reason, and IsDisassembleOutdatedRequest
// compares both. A request that carries other texts is no longer recognised as one for outdated
// versions.
constexpr std::string_view kOutdatedReason = "outdatedVersion";

}  // namespace

// An event without Data counts as one with empty lists, so a MERGE then gives 0 and a SPLIT -1.
// The sizes are cast to a signed type before the arithmetic, as the result can be negative.
int64_t EntityCountChange(const api::EntityEvent& event) {
  size_t entities = event.Data ? event.Data->Entities.size() : 0;
  size_t obsolete = event.Data ? event.Data->ObsoleteEntities.size() : 0;
  if (event.Type == api::kEventCreate) return 1;
  if (event.Type == api::kEventDelete) return -1;
  // The surviving entity is not among the obsolete ones: a merge that makes 2 entities obsolete
  // gives -2.
  if (event.Type == api::kEventMerge) return -static_cast<int64_t>(obsolete);
  // One entity existed before the split, so 3 entities afterwards are a change of 2.
  if (event.Type == api::kEventSplit) return static_cast<int64_t>(entities) - 1;
  return 0;
}

// SEND_ENTITY_EVENTS

void SendEntityEventsCommand::Execute(const Context& ctx, client::Store& store) {
  // A single time limit covers all writes and the flush together, not each event on its own.
  // Leaving the scope cancels the context, also when a write throws.
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  auto& stream = Need(store.Deps().entity_stream, "entity stream");
  for (const auto& event : Events) {
    // One line per event: written with others, not one write each (see FlushDeferred).
    platform::log::PlainDeferred(fmt::format("METRIC EntityReport {}", EntityCountChange(event)));
    // The stream gets its own copy of the event, so Events stays complete and the command can be
    // run or serialised again. The metric line comes first, which means that an event whose write
    // fails has already been counted.
    stream.Write(bounded.ctx(), std::make_shared<const api::EntityEvent>(event));
  }
  // Reached only when no write threw; it also runs for an empty list of events.
  stream.Flush(bounded.ctx());
}

void SendEntityEventsCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("events");
  // An empty list is written as null, as WriteStringList does, and FromJson reads null back as an
  // empty list.
  if (Events.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& event : Events) event.WriteJSON(w);
    w.EndArray();
  }
  w.EndObject();
}

std::shared_ptr<SendEntityEventsCommand> SendEntityEventsCommand::FromJson(const Json& json) {
  auto c = std::make_shared<SendEntityEventsCommand>();
  if (const Json* v = internal::decode::Member(json, "events", "command")) {
    // Absent or null leaves Events empty, but any other type is an error, so a malformed command
    // is not taken for one without events.
    if (!v->is_array()) {
      throw platform::errors::Errorf("cannot read events: found {}, expected an array",
                                     v->type_name());
    }
    for (const Json& event : *v) c->Events.push_back(api::EntityEventFromJson(event));
  }
  return c;
}

// SEND_DISASSEMBLE_OUTDATED

void SendDisassembleOutdatedCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::MediumTimeout);
  auto& stream = Need(store.Deps().raw_data_stream, "raw-data stream");
  // All IDs travel in one event, and an empty list still sends one. The request is built from a
  // copy of the list, so a second run sends the same IDs.
  stream.Write(bounded.ctx(),
               dispatcher::NewDisassembleEvent(DisassembleOutdatedRequest(OutdatedRecordIDs)));
  stream.Flush(bounded.ctx());
}

void SendDisassembleOutdatedCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("outdatedRecordIDs");
  internal::WriteStringList(w, OutdatedRecordIDs);
  w.EndObject();
}

std::shared_ptr<SendDisassembleOutdatedCommand> SendDisassembleOutdatedCommand::FromJson(
    const Json& json) {
  auto c = std::make_shared<SendDisassembleOutdatedCommand>();
  c->OutdatedRecordIDs = internal::StringsOf(json, "outdatedRecordIDs");
  return c;
}

// DELETE_SNAPSHOTS

void DeleteSnapshotsCommand::Execute(const Context& ctx, client::Store& store) {
  auto& repo = Need(store.Deps().snapshot_repo, "snapshot repository");
  // Entities go before records, one call per ID and under the caller's context without a time
  // limit of its own. If a call throws, the IDs after it are not deleted in this run.
  for (const auto& id : EntityIDs) repo.DeleteEntity(ctx, id);
  for (const auto& id : RecordIDs) repo.DeleteRecord(ctx, id);
}

void DeleteSnapshotsCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("entityIDs");
  internal::WriteStringList(w, EntityIDs);
  w.Key("recordIDs");
  internal::WriteStringList(w, RecordIDs);
  w.EndObject();
}

std::shared_ptr<DeleteSnapshotsCommand> DeleteSnapshotsCommand::FromJson(const Json& json) {
  auto c = std::make_shared<DeleteSnapshotsCommand>();
  c->EntityIDs = internal::StringsOf(json, "entityIDs");
  c->RecordIDs = internal::StringsOf(json, "recordIDs");
  return c;
}

// TRIGGER_STATE_RECTIFICATION

void TriggerStateRectificationCommand::Execute(const Context& ctx, client::Store& store) {
  auto& stream = Need(store.Deps().raw_data_stream, "raw-data stream");
  // Each record gets an event of its own, so 3 records are 3 separate requests. Unlike the two
  // send commands above, this one sets no time limit and relies on the caller's context.
  for (const auto& record : Records) {
    stream.Write(ctx, dispatcher::NewAssembleEvent({record},
                                                   {std::string(dispatcher::kStateRectification)}));
  }
  stream.Flush(ctx);
}

void TriggerStateRectificationCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("records");
  if (Records.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& r : Records) plugin_api::WriteRecord(w, r);
    w.EndArray();
  }
  w.EndObject();
}

std::shared_ptr<TriggerStateRectificationCommand> TriggerStateRectificationCommand::FromJson(
    const Json& json) {
  auto c = std::make_shared<TriggerStateRectificationCommand>();
  // As with the events, an absent member leaves the list empty.
  if (const Json* v = internal::decode::Member(json, "records", "command")) {
    c->Records = plugin_api::RecordsFromJson(*v);
  }
  return c;
}

// Builders

std::shared_ptr<SendEntityEventsCommand> SendEntityEvents(std::vector<api::EntityEvent> events) {
  auto c = std::make_shared<SendEntityEventsCommand>();
  c->Events = std::move(events);
  return c;
}

std::shared_ptr<SendDisassembleOutdatedCommand> SendDisassembleOutdated(
    std::vector<std::string> outdated_record_ids) {
  auto c = std::make_shared<SendDisassembleOutdatedCommand>();
  c->OutdatedRecordIDs = std::move(outdated_record_ids);
  return c;
}

// Execute and IsDisassembleOutdatedRequest depend on this one place for the shape of the request.
// A change to the meta here has to be made in the check as well.
dispatcher::DisassembleInput DisassembleOutdatedRequest(
    std::vector<std::string> outdated_record_ids) {
  dispatcher::DisassembleInput request;
  request.RecordIDs = std::move(outdated_record_ids);
  request.CreateConnectionBan = false;
  request.Meta = dispatcher::DisassembleMeta{.User = std::string(kOutdatedUser),
                                             .Reason = std::string(kOutdatedReason)};
  return request;
}

bool IsDisassembleOutdatedRequest(const dispatcher::DisassembleInput& request) {
  // Meta may be absent, so its presence is tested before it is read. Both texts must match: the
  // user "core" with another reason gives false.
  return request.Meta && request.Meta->User == kOutdatedUser &&
         request.Meta->Reason == kOutdatedReason;
}

std::shared_ptr<DeleteSnapshotsCommand> DeleteSnapshots(std::vector<std::string> entity_ids,
                                                        std::vector<std::string> record_ids) {
  auto c = std::make_shared<DeleteSnapshotsCommand>();
  c->EntityIDs = std::move(entity_ids);
  c->RecordIDs = std::move(record_ids);
  return c;
}

std::shared_ptr<TriggerStateRectificationCommand> TriggerStateRectification(
    std::vector<plugin_api::Record> records) {
  auto c = std::make_shared<TriggerStateRectificationCommand>();
  c->Records = std::move(records);
  return c;
}

}  // namespace core::commands

/*
 * Carries out the plan steps that change entity and record rows, remove entity files and free
 * locks. A builder at the end fills a command from model objects; WriteJSON and FromJson carry it
 * through a stored plan under the same member names. Its effect then comes either from Execute,
 * which calls a repository from the store's dependencies, or, for the joinable kinds, from
 * HandOver, which adds the same change to a joint write that someone else applies.
 * RecoverLocations can replace a storage key before either of them runs.
 */
#include "core/internal/pkg/execution/commands/entry_commands.h"

#include <chrono>
#include <optional>

#include "core/internal/pkg/execution/commands/internal.h"
#include "core/pkg/model/location.h"
#include "core/pkg/resilience/resilience.h"
#include "platform/log/log.h"

namespace core::commands {
namespace {

namespace log = platform::log;
using internal::BoundedContext;
using internal::Need;
using platform::errors::Error;
using platform::json::Json;

// Releasing the locks at the end of a plan may wait on many entities.
constexpr std::chrono::seconds kReleaseLocksTimeout{780};

// Runs call; logs message at debug level with the fields and the error, if any; rethrows.
template <typename Fn>
void LoggedCall(std::string_view message, const log::Fields& fields, Fn&& call) {
  // Success and failure share one message, so a line such as "created new entity entry" also
  // appears for a failed call; the error field tells them apart. Only platform errors are logged,
  // other exceptions pass through without a line.
  try {
    call();
  } catch (const Error& err) {
    log::Debug().Fields(fields).Err(err).Msg(message);
    throw;
  }
  log::Debug().Fields(fields).Msg(message);
}

}  // namespace

// CREATE_ENTITY_ENTRY

void CreateEntityEntryCommand::Execute(const Context& ctx, client::Store& store) {
  // The bounded context has to live until the call returns, as the repository works under its
  // deadline. The same holds for the other Execute methods that make one.
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  LoggedCall("created new entity entry", {{"entityID", Entry.ID}, {"s3Key", Entry.S3Key}}, [&] {
    Need(store.Deps().entity_repo, "entity repository").Create(bounded.ctx(), Entry);
  });
}

void CreateEntityEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  // The marshalled entry is inserted as it is, so MarshalEntityEntry has to return one complete
  // JSON value.
  w.Key("entry").Raw(model::MarshalEntityEntry(Entry));
  w.EndObject();
}

void CreateEntityEntryCommand::RecoverLocations(const LocationGenerator& generator) {
  // The generator gets the old key and its result replaces it. Execute, HandOver and WriteJSON all
  // read Entry, so they use the new key from here on.
  Entry.S3Key = generator(Entry.S3Key);
}

// Has to store the same row as Execute, since which of the two runs depends on the store. It
// neither logs nor sets a time-out; that is left to whoever applies the joint write.
void CreateEntityEntryCommand::HandOver(client::JointWrite& write) const {
  write.CreateEntity(Entry);
}

std::shared_ptr<CreateEntityEntryCommand> CreateEntityEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<CreateEntityEntryCommand>();
  // Without an "entry" member the command keeps a default-constructed Entry.
  if (const Json* v = internal::decode::Member(json, "entry", "command")) {
    c->Entry = model::UnmarshalEntityEntry(*v);
  }
  return c;
}

// UPDATE_ENTITY_ENTRY

void UpdateEntityEntryCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  LoggedCall("updated entity entry", {{"entityID", ID}, {"s3Key", S3Key}}, [&] {
    Need(store.Deps().entity_repo, "entity repository")
        .Update(bounded.ctx(), ID, S3Key, RecordCount, Updated);
  });
}

void UpdateEntityEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("id").String(ID);
  w.Key("s3Key").String(S3Key);
  w.Key("recordCount").Int(RecordCount);
  w.Key("updated").String(Updated);
  w.EndObject();
}

void UpdateEntityEntryCommand::RecoverLocations(const LocationGenerator& generator) {
  S3Key = generator(S3Key);
}

// Passes the same four values as Execute, in the same order; a field added to one has to be added
// to the other and to the JSON pair.
void UpdateEntityEntryCommand::HandOver(client::JointWrite& write) const {
  write.UpdateEntity(ID, S3Key, RecordCount, Updated);
}

std::shared_ptr<UpdateEntityEntryCommand> UpdateEntityEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<UpdateEntityEntryCommand>();
  c->ID = internal::StringOf(json, "id");
  c->S3Key = internal::StringOf(json, "s3Key");
  c->RecordCount = internal::IntOf(json, "recordCount");
  c->Updated = internal::StringOf(json, "updated");
  return c;
}

// DELETE_ENTITY_ENTRY

void DeleteEntityEntryCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::MediumTimeout);
  // The lookup of the repository is inside the try as well, so with Silent set an error from it is
  // also only logged.
  try {
    Need(store.Deps().entity_repo, "entity repository").Delete(bounded.ctx(), ID);
  } catch (const Error& err) {
    if (!Silent) {
      log::Debug().Field("entityID", ID).Err(err).Msg("deleted entity entry");
      throw;
    }
    log::Warn().Field("entityID", ID).Err(err).Msg("failed to delete entity table entry");
    // Returning here counts as success for the plan and skips the success line below.
    return;
  }
  log::Debug().Field("entityID", ID).Msg("deleted entity entry");
}

void DeleteEntityEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("id").String(ID);
  w.Key("silent").Bool(Silent);
  w.EndObject();
}

std::shared_ptr<DeleteEntityEntryCommand> DeleteEntityEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<DeleteEntityEntryCommand>();
  c->ID = internal::StringOf(json, "id");
  c->Silent = internal::BoolOf(json, "silent");
  return c;
}

// CREATE_RECORD_ENTRY

void CreateRecordEntryCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  LoggedCall(
      "created new record entry", {{"entityID", Entry.Location}, {"recordID", Entry.ID}},
      [&] { Need(store.Deps().record_repo, "record repository").Create(bounded.ctx(), Entry); });
}

void CreateRecordEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("entry").Raw(model::MarshalRecordEntry(Entry));
  w.EndObject();
}

void CreateRecordEntryCommand::HandOver(client::JointWrite& write) const {
  write.CreateRecord(Entry);
}

std::shared_ptr<CreateRecordEntryCommand> CreateRecordEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<CreateRecordEntryCommand>();
  if (const Json* v = internal::decode::Member(json, "entry", "command")) {
    c->Entry = model::UnmarshalRecordEntry(*v);
  }
  return c;
}

// UPDATE_RECORD_ENTRY

void UpdateRecordEntryCommand::Execute(const Context& ctx, client::Store& store) {
  // Only the location and the update time are sent; the record's version and creation time are not
  // part of this command.
  BoundedContext bounded(ctx, resilience::ShortTimeout);
  LoggedCall("updated record entry",
             {{"recordID", ID}, {"location", Location}, {"updated", Updated}}, [&] {
               Need(store.Deps().record_repo, "record repository")
                   .UpdateLocation(bounded.ctx(), ID, Location, Updated);
             });
}

void UpdateRecordEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("id").String(ID);
  w.Key("location").String(Location);
  w.Key("updated").String(Updated);
  w.EndObject();
}

void UpdateRecordEntryCommand::HandOver(client::JointWrite& write) const {
  write.UpdateRecordLocation(ID, Location, Updated);
}

std::shared_ptr<UpdateRecordEntryCommand> UpdateRecordEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<UpdateRecordEntryCommand>();
  c->ID = internal::StringOf(json, "id");
  c->Location = internal::StringOf(json, "location");
  c->Updated = internal::StringOf(json, "updated");
  return c;
}

// DELETE_RECORD_ENTRY

void DeleteRecordEntryCommand::Execute(const Context& ctx, client::Store& store) {
  BoundedContext bounded(ctx, resilience::MediumTimeout);
  // Works as the entity row delete does: a silent command turns a platform error into a warning,
  // any other command rethrows it.
  try {
    Need(store.Deps().record_repo, "record repository").Delete(bounded.ctx(), ID);
  } catch (const Error& err) {
    if (!Silent) {
      log::Debug().Field("recordID", ID).Err(err).Msg("deleted record entry");
      throw;
    }
    log::Warn().Field("recordID", ID).Err(err).Msg("failed to delete record table entry");
    return;
  }
  log::Debug().Field("recordID", ID).Msg("deleted record entry");
}

void DeleteRecordEntryCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("id").String(ID);
  w.Key("silent").Bool(Silent);
  w.EndObject();
}

std::shared_ptr<DeleteRecordEntryCommand> DeleteRecordEntryCommand::FromJson(const Json& json) {
  auto c = std::make_shared<DeleteRecordEntryCommand>();
  c->ID = internal::StringOf(json, "id");
  c->Silent = internal::BoolOf(json, "silent");
  return c;
}

// DELETE_ENTITY

void DeleteEntityCommand::Execute(const Context& ctx, client::Store& store) {
  auto& deleter = Need(store.Deps().entity_deleter, "entity deleter");
  // Keys are handed over in list order with the caller's own context; no separate time-out is set
  // here, unlike in the other commands. An empty list hands over nothing and still logs.
  for (const auto& key : S3Keys) deleter.DeleteAsync(ctx, key);
  log::Debug().Field("s3Keys", S3Keys).Msg("marked entity file removal");
}

void DeleteEntityCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("s3Keys");
  internal::WriteStringList(w, S3Keys);
  w.EndObject();
}

std::shared_ptr<DeleteEntityCommand> DeleteEntityCommand::FromJson(const Json& json) {
  auto c = std::make_shared<DeleteEntityCommand>();
  c->S3Keys = internal::StringsOf(json, "s3Keys");
  return c;
}

// RELEASE_LOCKS

void ReleaseLocksCommand::Execute(const Context& ctx, client::Store& store) {
  // One limit of 780 seconds, 13 minutes, covers the whole list and not each lock. In the
  // one-by-one loop, slow early releases leave less time for the later ones.
  BoundedContext bounded(ctx, kReleaseLocksTimeout);
  // Fetched before the branch, so the repository is needed even when the joint write does the
  // work.
  auto& repo = Need(store.Deps().entity_repo, "entity repository");
  // A null result means the store does not join writes, and the loop below takes over. Otherwise
  // HandOver fills the joint write, and nothing is released before Apply.
  if (std::unique_ptr<client::JointWrite> joint = NewJointWrite(store)) {
    HandOver(*joint);
    LoggedCall("released locks", {{"entityIDs", EntityIDs}}, [&] { joint->Apply(bounded.ctx()); });
    return;
  }
  for (const auto& id : EntityIDs) {
    // Each lock gets its own log line. An error leaves the loop, so with A, B and C and a failure
    // at B, A is free and C was not tried.
    LoggedCall("released lock", {{"entityID", id}}, [&] { repo.ReleaseLock(bounded.ctx(), id); });
  }
}

void ReleaseLocksCommand::WriteJSON(platform::json::Writer& w) const {
  internal::BeginCommand(w, *this);
  w.Key("entityIDs");
  internal::WriteStringList(w, EntityIDs);
  w.EndObject();
}

// Serves two callers: a plan that joins neighbouring commands, and this command's own Execute when
// it runs alone on a joining store.
void ReleaseLocksCommand::HandOver(client::JointWrite& write) const {
  for (const auto& id : EntityIDs) write.ReleaseLock(id);
}

std::shared_ptr<ReleaseLocksCommand> ReleaseLocksCommand::FromJson(const Json& json) {
  auto c = std::make_shared<ReleaseLocksCommand>();
  c->EntityIDs = internal::StringsOf(json, "entityIDs");
  return c;
}

// Builders

std::shared_ptr<CreateEntityEntryCommand> CreateEntityEntry(const model::Entity& entity) {
  auto c = std::make_shared<CreateEntityEntryCommand>();
  c->Entry.ID = entity.ID;
  c->Entry.S3Key = entity.S3Key;
  // Without a header the count and both times keep the defaults of the entry.
  if (entity.Header) {
    c->Entry.RecordCount = static_cast<int64_t>(entity.Header->NodeCount());
    c->Entry.Created = entity.Header->Created;
    c->Entry.Updated = entity.Header->Updated;
  }
  c->Entry.Lock = entity.Lock;
  return c;
}

std::shared_ptr<UpdateEntityEntryCommand> UpdateEntityEntry(model::Entity& entity,
                                                            bool compressed) {
  // Only the version is taken from the old key, the ID comes from the entity itself. With version
  // 3 in the old key the new key carries 4. The entity is changed in place, so a second call moves
  // on to 5: call this once for each new file.
  auto [id, version] = model::ParseEntityLocation(entity.S3Key);
  entity.S3Key = model::NewEntityLocation(entity.ID, version + 1, compressed);
  // One time text goes into both the header and the row, so the stored file and its row agree,
  // provided the file is written after this call.
  std::string now = internal::NowText();
  if (entity.Header) entity.Header->Updated = now;
  auto c = std::make_shared<UpdateEntityEntryCommand>();
  c->ID = entity.ID;
  c->S3Key = entity.S3Key;
  // An entity without a header gives a count of 0, which Execute then sends to the row.
  c->RecordCount = entity.Header ? static_cast<int64_t>(entity.Header->NodeCount()) : 0;
  c->Updated = now;
  return c;
}

std::shared_ptr<DeleteEntityEntryCommand> DeleteEntityEntrySilent(const std::string& entity_id) {
  auto c = std::make_shared<DeleteEntityEntryCommand>();
  c->ID = entity_id;
  c->Silent = true;
  return c;
}

std::shared_ptr<CreateRecordEntryCommand> CreateRecordEntry(const plugin_api::Record* record,
                                                            const model::Entity* entity) {
  // Callers have to expect null and leave the command out of the plan.
  if (record == nullptr || entity == nullptr) return nullptr;
  auto c = std::make_shared<CreateRecordEntryCommand>();
  // Taken once, so Created and Updated are equal on a new row.
  std::string now = internal::NowText();
  c->Entry.ID = record->ID;
  // A record without meta data gets version 0.
  c->Entry.Version = record->Meta ? record->Meta->Version : 0;
  c->Entry.Location = entity->ID;
  c->Entry.Created = now;
  c->Entry.Updated = now;
  return c;
}

std::shared_ptr<UpdateRecordEntryCommand> UpdateRecordEntry(const std::string& record_id,
                                                            const std::string& location,
                                                            const std::string& updated) {
  auto c = std::make_shared<UpdateRecordEntryCommand>();
  c->ID = record_id;
  c->Location = location;
  // The time comes from the caller, while the builders above that need the current time take it
  // themselves.
  c->Updated = updated;
  return c;
}

std::shared_ptr<DeleteRecordEntryCommand> DeleteRecordEntrySilent(const std::string& record_id) {
  auto c = std::make_shared<DeleteRecordEntryCommand>();
  c->ID = record_id;
  c->Silent = true;
  return c;
}

// The command has no silent flag to set. An empty key list still gives a command, unlike
// ReleaseLocks, which returns null for one.
std::shared_ptr<DeleteEntityCommand> DeleteEntitySilent(const std::vector<std::string>& keys) {
  auto c = std::make_shared<DeleteEntityCommand>();
  c->S3Keys = keys;
  return c;
}

std::shared_ptr<ReleaseLocksCommand> ReleaseLocks(const std::vector<std::string>& entity_ids) {
  if (entity_ids.empty()) return nullptr;
  auto c = std::make_shared<ReleaseLocksCommand>();
  c->EntityIDs = entity_ids;
  return c;
}

}  // namespace core::commands

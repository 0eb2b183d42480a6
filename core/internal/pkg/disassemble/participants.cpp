#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "core/internal/pkg/disassemble/internal.h"
#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/execution/commands/notify_commands.h"
#include "core/internal/pkg/find/find.h"
#include "core/pkg/e/e.h"
#include "platform/log/log.h"
#include "plugin-api/record_id.h"

namespace core::disassemble::internal {

namespace errors = platform::errors;
namespace log = platform::log;
using plugin_api::dispatcher::DisassembleInput;

namespace {

plugin_api::OptionalVersionRef ParseReference(const std::string& reference) {
  try {
    plugin_api::ValidateRecordReference(reference);
    plugin_api::OptionalVersionRef parsed = plugin_api::ParseRecordIDWithOptionalVersion(reference);
    if (parsed.ID.empty()) {
      throw errors::Errorf("invalid record reference {}: the record ID is empty",
                           platform::json::Json(reference).dump());
    }
    return parsed;
  } catch (const errors::Error& err) {
    throw e::InvalidJSON().Wrapf(err, "invalid record reference in disassembly request");
  }
}

// Every reference of the request: the record references, then both ends of every edge.
std::vector<std::string> References(const DisassembleInput& request) {
  std::vector<std::string> references = request.RecordIDs;
  for (const auto& edge : request.Edges) {
    references.push_back(edge.A);
    references.push_back(edge.B);
  }
  return references;
}

// The records the request's references name, each once in order of first mention, and the
// version each names when a reference gives one (the last such reference).
struct NamedRecords {
  std::vector<std::string> ids;
  std::map<std::string, int64_t> chosen;  // record ID -> version named by a reference
};
NamedRecords NamedBy(const DisassembleInput& request) {
  NamedRecords named;
  std::unordered_set<std::string> seen;
  for (const std::string& reference : References(request)) {
    plugin_api::OptionalVersionRef parsed = ParseReference(reference);
    if (seen.insert(parsed.ID).second) named.ids.push_back(parsed.ID);
    if (parsed.Version) named.chosen[parsed.ID] = *parsed.Version;
  }
  return named;
}

// Narrows the request's record references to `kept`, the chosen versions to theirs and the rows
// to those of the records they name.
void NarrowTo(DisassembleInput& request, std::vector<std::string> kept,
              std::map<std::string, int64_t>& chosen, std::vector<model::RecordEntry>& rows) {
  request.RecordIDs = std::move(kept);
  NamedRecords now = NamedBy(request);
  chosen = std::move(now.chosen);
  const std::set<std::string> named(now.ids.begin(), now.ids.end());
  std::erase_if(rows, [&named](const model::RecordEntry& row) { return !named.contains(row.ID); });
}

// Narrows a request for outdated record versions to the references whose version is still below
// the record's stored version. One that is not (the record was disassembled and submitted again,
// starting at version 0, after the update that made the request) names the record as it is now:
// removing it would undo a later submission.
void KeepOutdated(DisassembleInput& request, const std::map<std::string, int64_t>& stored,
                  std::map<std::string, int64_t>& chosen, std::vector<model::RecordEntry>& rows) {
  std::vector<std::string> kept;
  for (const std::string& reference : request.RecordIDs) {
    const plugin_api::OptionalVersionRef parsed =
        plugin_api::ParseRecordIDWithOptionalVersion(reference);
    auto it = stored.find(parsed.ID);
    if (parsed.Version && it != stored.end() && *parsed.Version < it->second) {
      kept.push_back(reference);
    }
  }
  if (kept.size() == request.RecordIDs.size()) return;
  log::Info()
      .Field("recordIDs", request.RecordIDs)
      .Field("outdated", kept)
      .Msg("disassembly of outdated versions: left out the versions stored now");
  NarrowTo(request, std::move(kept), chosen, rows);
}

// The records of one submission join one entity, but a disassembly may have parted them before
// the request for their outdated versions runs. One attempt works on one entity: the request is
// narrowed to the references whose records the entity of its first one holds, and the other
// references are answered, for a request of their own.
std::vector<std::string> KeepFirstEntity(DisassembleInput& request,
                                         std::map<std::string, int64_t>& chosen,
                                         std::vector<model::RecordEntry>& rows) {
  std::map<std::string, std::string> location;  // record ID -> entity ID
  for (const model::RecordEntry& row : rows) location[row.ID] = row.Location;
  auto entity_of = [&location](const std::string& reference) {
    auto it = location.find(plugin_api::ParseRecordIDWithOptionalVersion(reference).ID);
    return it == location.end() ? std::string() : it->second;
  };
  const std::string first = entity_of(request.RecordIDs.front());
  std::vector<std::string> kept;
  std::vector<std::string> elsewhere;
  for (const std::string& reference : request.RecordIDs) {
    (entity_of(reference) == first ? kept : elsewhere).push_back(reference);
  }
  if (elsewhere.empty()) return elsewhere;
  log::Info()
      .Field("recordIDs", kept)
      .Field("elsewhere", elsewhere)
      .Msg(
          "disassembly of outdated versions: the versions other entities hold follow on their own");
  NarrowTo(request, std::move(kept), chosen, rows);
  return elsewhere;
}

}  // namespace

client::Locking<std::optional<Participants>> CollectParticipants(const Context& ctx,
                                                                 client::Store& store,
                                                                 DisassembleInput& request) {
  // Parse everything before anything is locked, so a refused request holds no lock.
  NamedRecords named = NamedBy(request);
  std::map<std::string, int64_t>& chosen = named.chosen;

  std::vector<model::RecordEntry> rows = find::LookupRecord(ctx, store, named.ids, true);
  std::map<std::string, int64_t> stored;  // record ID -> stored current version
  for (const model::RecordEntry& row : rows) stored[row.ID] = row.Version;
  std::vector<std::string> outdated_elsewhere;
  if (commands::IsDisassembleOutdatedRequest(request)) {
    KeepOutdated(request, stored, chosen, rows);
    if (request.RecordIDs.empty() && request.Edges.empty()) return std::optional<Participants>();
    outdated_elsewhere = KeepFirstEntity(request, chosen, rows);
  }
  for (const auto& [id, version] : chosen) {
    auto it = stored.find(id);
    if (it == stored.end()) continue;
    if (version < 0 || version > it->second) {
      throw e::InvalidJSON().Newf(
          "record reference {}:{} names a version the record does not have (stored version {})", id,
          version, it->second);
    }
  }

  const std::vector<std::string> locations = find::UniqueLocations(rows);
  client::Locking<model::EntityList> locked = find::EntitiesByIDsAndLock(ctx, store, locations);
  if (const client::LockConflict* conflict = locked.conflict()) return *conflict;
  const model::EntityList& entities = *locked;
  if (entities.size() < locations.size()) {
    std::vector<std::string> ids;
    for (const model::RecordEntry& row : rows) ids.push_back(row.ID);
    client::Locking<std::vector<std::string>> stale =
        find::DropStaleRecordRows(ctx, store, ids, locations, locations, entities.IDs());
    if (const client::LockConflict* conflict = stale.conflict()) return *conflict;
  }
  if (entities.empty()) return std::optional<Participants>();
  if (entities.size() > 1) {
    throw e::DisassembleManyEntities().Newf("expected exactly 1 entity, but found {}",
                                            entities.size());
  }

  Participants p;
  p.entity = entities.front();
  p.OutdatedElsewhere = std::move(outdated_elsewhere);
  enrich::Header(ctx, {p.entity});
  std::vector<std::string> banned;
  for (const std::string& other : p.entity->Header->ConnectionBans.IDs()) {
    if (other != p.entity->ID) banned.push_back(other);
  }
  if (!banned.empty()) {
    client::Locking<model::EntityList> mentioned = find::EntitiesByIDsAndLock(ctx, store, banned);
    if (const client::LockConflict* conflict = mentioned.conflict()) return *conflict;
    p.MentionedInBans = std::move(*mentioned);
    enrich::Header(ctx, p.MentionedInBans);
    // Bans on entities that are gone would pass on to the parts: they go with this change.
    model::ForgetBansOnMissing({p.entity}, banned, p.MentionedInBans);
  }

  // A stored record without a named version is removed up to its stored version. A record that
  // is not stored has no node in any graph beyond the one its reference names.
  auto version_of = [&](const std::string& id) -> int64_t {
    if (auto it = chosen.find(id); it != chosen.end()) return it->second;
    if (auto it = stored.find(id); it != stored.end()) return it->second;
    return 0;
  };
  std::unordered_set<std::string> nodes;
  auto add_node = [&](std::string node) {
    if (nodes.insert(node).second) p.RecordIDs.push_back(std::move(node));
  };
  for (const std::string& reference : request.RecordIDs) {
    const std::string id = plugin_api::ParseRecordIDWithOptionalVersion(reference).ID;
    const int64_t v = version_of(id);
    add_node(plugin_api::NewRecordID(id, v));
    auto it = stored.find(id);
    if (it == stored.end()) continue;
    for (int64_t i = 0; i < v; ++i) add_node(plugin_api::NewRecordID(id, i));
    const bool every_version = v == it->second;
    if (every_version && std::find(p.RemovedRecordRows.begin(), p.RemovedRecordRows.end(), id) ==
                             p.RemovedRecordRows.end()) {
      p.RemovedRecordRows.push_back(id);
    }
  }
  for (const auto& edge : request.Edges) {
    const std::string a = plugin_api::ParseRecordIDWithOptionalVersion(edge.A).ID;
    const std::string b = plugin_api::ParseRecordIDWithOptionalVersion(edge.B).ID;
    p.Edges.emplace_back(plugin_api::NewRecordID(a, version_of(a)),
                         plugin_api::NewRecordID(b, version_of(b)));
  }
  return std::optional<Participants>(std::move(p));
}

}  // namespace core::disassemble::internal

// The steps of one disassembly attempt, shared by the files of this package.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/pkg/execution/plan.h"
#include "core/pkg/api/connection_ban.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "platform/context/context.h"
#include "platform/timefmt/timefmt.h"
#include "plugin-api/dispatcher/types.h"

namespace core::disassemble::internal {

using platform::context::Context;

struct Participants {
  std::shared_ptr<model::Entity> entity;  // the one entity the request names
  std::vector<std::string> RecordIDs;     // graph nodes to remove, in request order, each once
  std::vector<std::pair<std::string, std::string>> Edges;  // ends at their chosen versions
  model::EntityList MentionedInBans;                       // locked, headers loaded
  // Record rows to drop: the bare IDs of records whose every stored version goes.
  std::vector<std::string> RemovedRecordRows;
  // References of a request for outdated versions whose records other entities hold: queued again
  // as a request of their own.
  std::vector<std::string> OutdatedElsewhere;
};

// The participants of the request, nullopt when no named record is held by an existing entity,
// or the first lock conflict met. A request for outdated versions
// (commands::IsDisassembleOutdatedRequest) is first narrowed to the references still outdated; the
// plan is then prepared from the narrowed request. Locks taken stay listed in the store. Record
// rows that name an entity that does not exist are dropped, and so are the bans on such entities.
client::Locking<std::optional<Participants>> CollectParticipants(
    const Context& ctx, client::Store& store, plugin_api::dispatcher::DisassembleInput& r);

// The plan that applies the request to the participants.
std::unique_ptr<execution::Plan> PreparePlan(const std::shared_ptr<client::Store>& store,
                                             const plugin_api::dispatcher::DisassembleInput& r,
                                             Participants& participants);

// Bans the holder on every ID of `others` (itself excluded) with one user, reason and time; a ban
// the holder already has on an ID is kept as it is.
void AddConnectionBansByIDs(model::Entity& holder, const std::vector<std::string>& others,
                            const std::string& user, const std::string& reason,
                            platform::timefmt::TimePoint time);
// Appends the bans the entity does not hold yet (by Other), skipping bans on itself.
void AddConnectionBans(model::Entity& entity, const std::vector<api::ConnectionBan>& bans);
// Bans the surviving entities from each other with the request's meta.
void CreateConnectionBan(const plugin_api::dispatcher::DisassembleInput& request,
                         const model::EntityList& surviving);
// Carries the entity's bans over to its new parts and rewrites the bans that name it. Throws
// e.Panic when a banned entity holds no ban back.
void InheritConnectionBan(const model::Entity& entity, bool survives,
                          const model::EntityList& new_entities,
                          const model::EntityList& mentioned_in_bans);

}  // namespace core::disassemble::internal

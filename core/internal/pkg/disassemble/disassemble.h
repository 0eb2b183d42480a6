// Disassembly: the removal of records and edges from one entity, which may split it.
//
// One attempt locks the entity that holds the named records and every entity its connection bans
// name, removes the records (every version up to the chosen one) and the edges from the graph,
// splits the graph into its connected parts (the largest keeps the entity's ID, every further part
// becomes a new entity), carries connection bans over to the parts, optionally bans the parts
// from each other, and writes all of this as an execution plan. The plan is stored before it runs
// and dropped after success; a failed attempt leaves it for the next attempt of the same event,
// which resumes it.
//
// References: "id" or "id:version". A malformed reference, or a version above the stored record's
// version, is refused with the permanent e.InvalidJSON before anything is locked. A request for
// outdated versions, which an update queues behind whatever was queued before its assembly ran
// (commands::IsDisassembleOutdatedRequest), removes only versions still below the stored one: a
// record disassembled and submitted again meanwhile starts afresh at version 0 and is left as it
// is, and so is a reference without a version. A record row
// whose entity is gone is stale: its row is dropped and the lock attempt's bare entity row with
// it, so nothing of a gone entity is left behind. The row of a record goes when every stored
// version of it is removed.
//
// Locks: when preparing fails, faults or meets a lock conflict, every lock the attempt took is
// released at once; a failed execution keeps the stored plan and its locks for the next attempt
// (the skeleton of an attempt: execution/attempt.h).
#pragma once

#include <memory>
#include <string>

#include "core/internal/pkg/execution/attempt.h"
#include "core/pkg/client/store.h"
#include "platform/context/context.h"
#include "plugin-api/dispatcher/types.h"

namespace core::disassemble {

using platform::context::Context;

// Runs one attempt. Nothing to do (no named record is stored in an entity) is the outcome
// kNothingToDo, another run's lock on an entity the outcome kLockConflict. Throws
// e.DisassembleManyEntities when the records belong to more than one entity, e.InvalidJSON for a
// refused reference, and the failures of the plan.
execution::AttemptResult Process(const Context& ctx, const std::shared_ptr<client::Store>& store,
                                 const plugin_api::dispatcher::DisassembleInput& request,
                                 const std::string& plan_key);

// "<first four characters of the plan key, padded with x>/<plan key>.disassemble.json".
std::string PlanStorageKey(const std::string& plan_key);

}  // namespace core::disassemble

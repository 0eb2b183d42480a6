// One attempt at assembling a queued "ASSEMBLE" event, safe to repeat.
//
// The attempt (execution/attempt.h) first looks for the plan an earlier, failed attempt stored
// under the event's plan key and resumes it. Only when there is none does it assemble the records
// (locking every entity it touches), turn the outcome into an execution plan and store that plan
// before running a single command. It then executes the plan and drops it after success.
//
// Locks: when preparing fails, meets a lock conflict, or the preparation throws anything at all,
// every lock the attempt took is released at once; a failed execution keeps the stored plan and
// its locks for the next attempt, which acts under the plan's lock ID. Every Error thrown, and the
// error of a lock conflict, keeps the type and traits of its cause and carries the properties
// e.PlanKey (the storage key), e.RecordIDs and e.LockedEntityIDs. Exceptions that are no Error
// pass unchanged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/assemble/merge_tracker.h"
#include "core/internal/pkg/execution/attempt.h"
#include "core/internal/pkg/execution/plan.h"

namespace core::assemble {

// Runs one attempt. plan_key is the event's key (a UUID; at least four characters); nothing to
// assemble (an ignored or dropped batch) is the outcome kNothingToDo, another run's lock on an
// entity the outcome kLockConflict.
execution::AttemptResult Process(
    const Context& ctx, const std::shared_ptr<client::Store>& store,
    const std::vector<plugin_api::Record>& records, const std::string& plan_key,
    const std::vector<plugin_api::dispatcher::AssembleEventFlag>& event_flags);

// "xxxx/<plan key>.assemble.json", xxxx being the plan key's first four characters. Plan keys are
// UUIDs: a shorter one is a broken invariant (e::BrokenInvariant).
std::string PlanStorageKey(const std::string& plan_key);

// The plan that applies an assembly outcome; Track must have been called on the tracker, whose
// records go into the plan.
std::unique_ptr<execution::Plan> PreparePlan(const Context& ctx,
                                             const std::shared_ptr<client::Store>& store,
                                             AssemblerResult& result, MergeTracker& tracker);

}  // namespace core::assemble

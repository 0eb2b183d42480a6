// One attempt at the work of a queued event (an assembly or a disassembly), safe to repeat: the
// skeleton both kinds of work share.
//
// The attempt first resumes the plan an earlier, failed attempt stored under the plan's storage
// key. Only when none is stored does it prepare a plan (locking every entity it touches), store it
// before a single command runs, execute it, and drop it after success. Where stored plans end
// with the process (client::ExecutionPlanRepo::OutlivesProcess), nothing reads a plan unless its
// execution failed: the plan is then stored only when its execution fails, before the failure is
// reported, and a plan that ran to its end is neither stored nor dropped.
//
// Outcomes are values: the work is done, there was nothing to do (the preparation found no work),
// or another run holds an entity the attempt needs (a lock conflict, worth repeating later).
// Below the attempt a conflict is a value too (client::LockConflict, returned by the repositories,
// the locking finders, the preparation and the resumption of a stored plan); the attempt adds the
// error a caller reports once it gives up repeating. Failures are Errors, thrown after the kind of
// work has decorated them; faults (exceptions that are no Error) pass unchanged.
//
// Locks: when preparing fails, faults or meets a lock conflict, every lock the attempt took is
// released at once; a plan stored in part is dropped. A failed execution keeps the stored plan and
// its locks for the next attempt, which acts under the plan's lock ID; should a plan stored only
// after its execution failed not be storable, its locks are released and that failure is thrown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/internal/pkg/execution/plan.h"
#include "core/pkg/client/locked.h"
#include "core/pkg/client/store.h"
#include "platform/context/context.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::execution {

enum class AttemptOutcome { kDone, kNothingToDo, kLockConflict };

// Another run holds an entity the attempt needs.
struct LockConflict {
  std::string entity_id;  // the entity held
  // The conflict as the error a caller reports when it gives up repeating: e.Locked, decorated
  // like every error of the attempt.
  platform::errors::Error error;
};

// Invariant: conflict is set exactly when outcome is kLockConflict.
struct AttemptResult {
  AttemptOutcome outcome = AttemptOutcome::kDone;
  std::optional<LockConflict> conflict;

  bool IsLockConflict() const { return outcome == AttemptOutcome::kLockConflict; }
};

// What differs between the kinds of work. prepare and release_locks are required.
struct AttemptSteps {
  // The plan of the work, not yet stored; null when there is nothing to do, or the first lock
  // conflict met. The locks it takes stay listed in the store, also when it throws.
  std::function<client::Locking<std::unique_ptr<Plan>>(const Context& ctx)> prepare;
  // Releases the locks the preparation took.
  std::function<void(const Context& ctx)> release_locks;
  // The error as the attempt reports it; absent: unchanged.
  std::function<platform::errors::Error(const platform::errors::Error& err)> decorate;
  // Adds the kind's own fields to the line that reports the execution.
  std::function<void(platform::log::Event& line, const Plan& plan)> describe_execution;
};

// The release step of assembly and disassembly alike: every entity lock the store took, released
// at once outside any plan (nothing when it took none).
void ReleaseStoreLocks(const Context& ctx, client::Store& store);

// Runs one attempt under the plan's storage key with the store of the attempt. Where the store's
// fresh_plan_key is key (a plan key made just now, so that no plan can be stored under it yet),
// the attempt skips looking for a stored plan and clears the mark: only the first attempt trusts
// it, since an attempt that failed part-way leaves its plan stored.
AttemptResult RunAttempt(const Context& ctx, const std::shared_ptr<client::Store>& store,
                         const std::string& key, const AttemptSteps& steps);

}  // namespace core::execution

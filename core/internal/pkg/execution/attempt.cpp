#include "core/internal/pkg/execution/attempt.h"

#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "core/internal/pkg/execution/commands/entry_commands.h"
#include "core/pkg/e/e.h"

namespace core::execution {

namespace errors = platform::errors;
namespace log = platform::log;
using errors::Error;

namespace {

// True for the first attempt under key on a store whose fresh plan key it is; that attempt takes
// the mark, so that every later one looks.
bool TakeFreshPlanKey(client::Store& store, const std::string& key) {
  if (store.fresh_plan_key.empty() || store.fresh_plan_key != key) return false;
  store.fresh_plan_key.clear();
  return true;
}

Error Decorated(const AttemptSteps& steps, const Error& err) {
  return steps.decorate ? steps.decorate(err) : err;
}

// The attempt's outcome for a conflict met by a step that locks (resuming, preparing).
AttemptResult Conflicted(const AttemptSteps& steps, const client::LockConflict& conflict) {
  return AttemptResult{.outcome = AttemptOutcome::kLockConflict,
                       .conflict = LockConflict{.entity_id = conflict.entity_id,
                                                .error = Decorated(steps, conflict.AsError())}};
}

// Releases every lock the attempt took while another failure is on its way: a failure to release
// is logged, not thrown, so that failure is what the caller learns.
void ReleaseLocksOrLog(const Context& ctx, const client::Store& store, const std::string& key,
                       const AttemptSteps& steps) {
  try {
    steps.release_locks(ctx);
  } catch (const Error& release_error) {
    log::Error()
        .Field("planKey", key)
        .Field("lockID", store.lock)
        .Err(release_error)
        .Msg("could not release the locks");
  }
}

// Whether a plan is stored before it runs (else only when its execution fails).
bool StoredBeforeRun(client::Store& store) {
  return store.Deps().execution_plan_repo->OutlivesProcess();
}

// The prepared plan, stored when plans are stored before they run; null when there is nothing to
// do, or the conflict that stopped the preparation.
client::Locking<std::unique_ptr<Plan>> PrepareAndSave(const Context& ctx, client::Store& store,
                                                      const std::string& key,
                                                      const AttemptSteps& steps) {
  client::Locking<std::unique_ptr<Plan>> plan = steps.prepare(ctx);
  if (plan.conflict() || !*plan || !StoredBeforeRun(store)) return plan;
  try {
    SavePlan(ctx, store, key, **plan);
  } catch (...) {
    // A plan stored in part would be found by the next attempt and fail it for good; this plan
    // never ran, so nothing of it may stay. The failure itself goes on unchanged.
    store.Deps().execution_plan_repo->DeleteAsync(ctx, key);
    throw;
  }
  return plan;
}

// The prepared and stored plan, or the outcome that ends the attempt before any execution; in
// that case every lock taken is released.
std::variant<std::unique_ptr<Plan>, AttemptResult> Prepare(const Context& ctx, client::Store& store,
                                                           const std::string& key,
                                                           const AttemptSteps& steps) {
  client::Locking<std::unique_ptr<Plan>> plan = std::unique_ptr<Plan>();
  std::optional<Error> prepare_error;
  try {
    plan = PrepareAndSave(ctx, store, key, steps);
  } catch (const Error& err) {
    prepare_error = err;
  } catch (...) {
    // A fault must not leave the entities locked for good: release them, then let the fault go
    // on unchanged.
    ReleaseLocksOrLog(ctx, store, key, steps);
    throw;
  }
  const client::LockConflict* conflict = plan.conflict();
  if (!conflict && *plan) return std::move(*plan);
  try {
    steps.release_locks(ctx);
  } catch (const Error& release_error) {
    const std::optional<Error> cause =
        conflict ? std::optional<Error>(conflict->AsError()) : prepare_error;
    throw Decorated(
        steps, *e::UnlockFailed().WrapMany("could not release the locks", {release_error, cause}));
  }
  if (prepare_error) throw Decorated(steps, *prepare_error);
  if (conflict) return Conflicted(steps, *conflict);
  return AttemptResult{.outcome = AttemptOutcome::kNothingToDo};
}

// Stores a plan whose execution failed (or faulted) and which was not stored before it ran, for
// the next attempt. The commands keep what they were built with while they run, so the plan
// stored now resumes as the one stored before the run would have. A plan that cannot be stored
// cannot be resumed: its locks are then released, as for a plan that cannot be stored before it
// runs, and the failure to store it is thrown.
void SaveFailedPlan(const Context& ctx, client::Store& store, const std::string& key,
                    const Plan& plan, const AttemptSteps& steps) {
  try {
    SavePlan(ctx, store, key, plan);
  } catch (const Error& save_error) {
    ReleaseLocksOrLog(ctx, store, key, steps);
    throw Decorated(steps, save_error);
  }
}

}  // namespace

void ReleaseStoreLocks(const Context& ctx, client::Store& store) {
  const std::vector<std::string> locked = store.locked_entities.AsSlice();
  if (locked.empty()) return;
  commands::ReleaseLocks(locked)->Execute(ctx, store);
}

AttemptResult RunAttempt(const Context& ctx, const std::shared_ptr<client::Store>& store,
                         const std::string& key, const AttemptSteps& steps) {
  log::Info().Field("planKey", key).Field("lockID", store->lock).Msg("processing plan");

  std::unique_ptr<Plan> plan;
  if (!TakeFreshPlanKey(*store, key)) {
    client::Locking<std::unique_ptr<Plan>> resumed = std::unique_ptr<Plan>();
    try {
      resumed = LoadAndSavePlan(ctx, store, key);
    } catch (const Error& err) {
      throw Decorated(steps, err);
    }
    if (const client::LockConflict* conflict = resumed.conflict())
      return Conflicted(steps, *conflict);
    plan = std::move(*resumed);
  }
  bool stored = plan != nullptr;  // a resumed plan is stored again in its resumed form
  if (!plan) {
    auto prepared = Prepare(ctx, *store, key, steps);
    if (auto* ended = std::get_if<AttemptResult>(&prepared)) return *ended;
    plan = std::move(std::get<std::unique_ptr<Plan>>(prepared));
    stored = StoredBeforeRun(*store);
  }

  auto executed = [&](log::Event line) {
    line.Field("planKey", key).Field("lockID", store->lock);
    if (steps.describe_execution) steps.describe_execution(line, *plan);
    return line;
  };
  try {
    plan->Execute(ctx);
  } catch (const Error& err) {
    executed(log::Debug()).Err(err).Msg("executed plan");
    if (!stored) SaveFailedPlan(ctx, *store, key, *plan, steps);
    throw Decorated(steps, err);
  } catch (...) {
    // The fault goes on unchanged; the plan stays for whoever looks, as a stored one would.
    if (!stored) {
      try {
        SavePlan(ctx, *store, key, *plan);
      } catch (const Error&) {
        // The fault is what the caller must learn.
      }
    }
    throw;
  }
  executed(log::Debug()).Msg("executed plan");
  if (stored) plan->DeleteSilent(ctx, key);
  return AttemptResult{.outcome = AttemptOutcome::kDone};
}

}  // namespace core::execution

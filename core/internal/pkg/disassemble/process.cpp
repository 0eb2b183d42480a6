#include <fmt/format.h>

#include <exception>

#include "core/internal/pkg/disassemble/disassemble.h"
#include "core/internal/pkg/disassemble/internal.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/e/e.h"
#include "ozt/pin/pin.h"
#include "platform/log/log.h"

namespace core::disassemble {

namespace errors = platform::errors;
namespace log = platform::log;
using plugin_api::dispatcher::DisassembleInput;

namespace {

// Releases every lock the store took, except those of gone entities, whose rows were dropped.
void ReleaseLocks(const Context& ctx, client::Store& store, const std::set<std::string>& gone) {
  std::vector<std::string> locked;
  for (const std::string& id : store.locked_entities.AsSlice()) {
    if (!gone.contains(id)) locked.push_back(id);
  }
  if (locked.empty()) return;
  commands::ReleaseLocks(locked)->Execute(ctx, store);
}

std::unique_ptr<execution::Plan> PrepareAndSavePlan(const Context& ctx,
                                                    const std::shared_ptr<client::Store>& store,
                                                    const DisassembleInput& request,
                                                    const std::string& key,
                                                    std::set<std::string>& gone) {
  std::optional<internal::Participants> participants =
      internal::CollectParticipants(ctx, *store, request, gone);
  if (!participants) return nullptr;
  std::unique_ptr<execution::Plan> plan = internal::PreparePlan(store, request, *participants);
  try {
    execution::SavePlan(ctx, *store, key, *plan);
  } catch (...) {
    // A plan stored in part would be found by the next attempt; this one never ran.
    store->Deps().execution_plan_repo->DeleteAsync(ctx, key);
    throw;
  }
  return plan;
}

}  // namespace

std::string PlanStorageKey(const std::string& plan_key) {
  std::string prefix = (plan_key + "xxxx").substr(0, 4);
  return fmt::format("{}/{}.disassemble.json", prefix, plan_key);
}

void Process(const Context& parent, const std::shared_ptr<client::Store>& store,
             const DisassembleInput& request, const std::string& plan_key) {
  const Context ctx = ozt::pin::WithCachePool(parent);
  const std::string key = PlanStorageKey(plan_key);
  log::Info().Field("planKey", key).Field("lockID", store->lock).Msg("processing plan");

  std::unique_ptr<execution::Plan> plan = execution::LoadAndSavePlan(ctx, store, key);
  if (!plan) {
    std::set<std::string> gone;
    std::optional<errors::Error> prepare_error;
    try {
      plan = PrepareAndSavePlan(ctx, store, request, key, gone);
    } catch (const errors::Error& err) {
      prepare_error = err;
    } catch (...) {
      // A fault must not leave the entities locked for good: release them, then let the fault
      // go on unchanged.
      std::exception_ptr fault = std::current_exception();
      try {
        ReleaseLocks(ctx, *store, gone);
      } catch (const errors::Error& release_error) {
        log::Error()
            .Field("planKey", key)
            .Field("lockID", store->lock)
            .Err(release_error)
            .Msg("could not release the locks");
      }
      std::rethrow_exception(fault);
    }
    if (!plan) {
      try {
        ReleaseLocks(ctx, *store, gone);
      } catch (const errors::Error& release_error) {
        throw *e::UnlockFailed().WrapMany("could not release the locks",
                                          {release_error, prepare_error});
      }
      if (prepare_error) throw *prepare_error;
      return;
    }
  }

  try {
    plan->Execute(ctx);
  } catch (const errors::Error& err) {
    log::Debug()
        .Field("planKey", key)
        .Field("lockID", store->lock)
        .Field("deletedEdges", plan->IntVar["deletedEdges"])
        .Field("deletedRecords", plan->IntVar["deletedRecords"])
        .Field("entityIDs", plan->StringsVar["entityIDs"])
        .Err(err)
        .Msg("executed plan");
    throw;
  }
  log::Debug()
      .Field("planKey", key)
      .Field("lockID", store->lock)
      .Field("deletedEdges", plan->IntVar["deletedEdges"])
      .Field("deletedRecords", plan->IntVar["deletedRecords"])
      .Field("entityIDs", plan->StringsVar["entityIDs"])
      .Msg("executed plan");
  plan->DeleteSilent(ctx, key);
}

}  // namespace core::disassemble

#include "server/cmd/local/resume.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/pkg/execution/plan.h"
#include "core/pkg/client/rawdatastream.h"
#include "core/pkg/client/storedamage.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace server::cmd::local {

namespace errors = platform::errors;
namespace log = platform::log;

namespace {

// Lets go of what a failed resumption locked; the store cleared every older lock when it opened.
void ReleaseLocks(const platform::context::Context& ctx, core::client::Store& store,
                  const std::string& key) {
  for (const std::string& id : store.locked_entities.AsSlice()) {
    try {
      store.Deps().entity_repo->ReleaseLock(ctx, id);
    } catch (const errors::Error& err) {
      log::Error()
          .Field("planKey", key)
          .Field("entityID", id)
          .Err(err)
          .Msg("could not release the lock of a resumed plan");
    }
  }
}

// Opens, stores again and executes the plan under key; throws what fails.
void Resume(const platform::context::Context& ctx,
            const std::shared_ptr<core::client::Store>& store,
            server::internal::embedded::ExecutionPlanRepo& plans, const std::string& key) {
  std::unique_ptr<core::execution::Plan> plan;
  {
    std::unique_ptr<platform::io::ReadCloser> reader = plans.NewReader(ctx, key);
    core::client::Locking<std::unique_ptr<core::execution::Plan>> opened =
        core::execution::OpenPlan(ctx, store, *reader);
    // No other run holds a lock while the plans left are resumed: a conflict here fails.
    if (const core::client::LockConflict* conflict = opened.conflict()) throw conflict->AsError();
    plan = std::move(*opened);
    reader->Close();
  }
  // Stored in its resumed form first, so that a kill during execution resumes this form (whose
  // fresh file keys are the ones written) at the next start.
  std::unique_ptr<platform::io::WriteCloser> writer = plans.NewWriter(ctx, key);
  plan->Save(ctx, *writer);
  plan->Execute(ctx);
}

// A raw-data stream that only appends its events to the journal: nothing works them off until
// the journal is replayed.
class AppendOnlyStream final : public core::client::RawDataStream {
 public:
  explicit AppendOnlyStream(std::shared_ptr<core::client::EventJournal> journal)
      : journal_(std::move(journal)) {}

  void Flush(const platform::context::Context&) override {}
  void Write(const platform::context::Context& ctx,
             const plugin_api::dispatcher::AssembleEvent& event) override {
    journal_->Append(ctx, event);
  }

 private:
  std::shared_ptr<core::client::EventJournal> journal_;
};

// base, or a store like it whose raw-data streams only append to follow_ups.
std::shared_ptr<const core::client::Store> ResumptionBase(
    const std::shared_ptr<const core::client::Store>& base,
    std::shared_ptr<core::client::EventJournal> follow_ups) {
  if (!follow_ups) return base;
  std::shared_ptr<core::client::Store> derived =
      core::client::NewStore({core::client::WithBaseStore(*base)});
  // A bundle of its own: the base's streams stay as they are for the work after resumption.
  auto deps = std::make_shared<core::client::Dependencies>(base->Deps());
  auto held = std::make_shared<AppendOnlyStream>(std::move(follow_ups));
  deps->raw_data_stream = held;
  deps->serial_raw_data_stream = held;
  derived->dependencies = std::move(deps);
  return derived;
}

}  // namespace

int ResumeStoredPlans(const platform::context::Context& ctx,
                      const std::shared_ptr<const core::client::Store>& base,
                      server::internal::embedded::ExecutionPlanRepo& plans,
                      std::shared_ptr<core::client::EventJournal> follow_ups) {
  const std::shared_ptr<const core::client::Store> resumption_base =
      ResumptionBase(base, std::move(follow_ups));
  int resumed = 0;
  for (const std::string& key : plans.Keys(ctx)) {
    // OpenPlan makes the stored lock ID the store's, so every plan gets a store of its own.
    std::shared_ptr<core::client::Store> store =
        core::client::NewStore({core::client::WithBaseStore(*resumption_base)});
    try {
      Resume(ctx, store, plans, key);
      ++resumed;
      log::Info().Field("planKey", key).Msg("resumed an unfinished plan");
    } catch (const errors::Error& err) {
      // Damage stays damage whatever is resumed after it, and room does not come back by itself:
      // the start is refused, the plan kept for the run after the repair.
      if (core::client::IsStoreDamaged(err) || core::client::IsStoreOutOfSpace(err)) {
        throw errors::Wrapf(err, "could not resume the unfinished plan {}: {}", key, err.Text());
      }
      ReleaseLocks(ctx, *store, key);
      log::Error()
          .Field("planKey", key)
          .Err(err)
          .Msg("could not resume an unfinished plan: dropped it");
    }
    plans.DeleteAsync(ctx, key);
  }
  return resumed;
}

}  // namespace server::cmd::local

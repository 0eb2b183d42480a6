#include "server/cmd/local/dispatcher.h"

#include <any>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/pkg/client/fs_storage.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/cmd/local/recordcap.h"
#include "server/cmd/local/resume.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/planrepo.h"
#include "server/internal/embedded/recordrepo.h"

namespace server::cmd::local {

namespace client = core::client;
namespace embedded = server::internal::embedded;
using platform::context::Context;

namespace {

// The entity files' sub-directory of the store directory.
constexpr const char* kEntitiesDir = "entities";

// Finalizes the dispatcher on a thread of its own and waits for it until ctx ends. When ctx ends
// first the process ends at once with status 0, as a kill would end it: the events not finished
// are lost, and every write the store committed is already on stable storage.
bool Drain(const std::shared_ptr<core::dispatcher::LocalDispatcher>& dispatcher,
           const Context& ctx) {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<State>();
  std::thread([dispatcher, state] {
    dispatcher->Finalize();
    std::lock_guard lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mu);
  auto finished = [&] { return state->done; };
  if (std::optional<platform::context::TimePoint> deadline = ctx.Deadline()) {
    if (!state->cv.wait_until(lock, *deadline, finished)) {
      platform::log::Warn().Msg("stopped before all queued assembly finished");
      std::fflush(nullptr);
      std::_Exit(0);
    }
    return true;
  }
  state->cv.wait(lock, finished);
  return true;
}

// Hands the core's finished events to the record cap, once it is built (it wraps the dispatcher
// that calls this). Holds the cap weakly: the dispatcher's callback must not keep it alive.
class CapNotice {
 public:
  void Set(const std::shared_ptr<CappingDispatcher>& cap) {
    std::lock_guard lock(mu_);
    cap_ = cap;
  }
  void Done(const plugin_api::dispatcher::AssembleEvent& event) {
    std::shared_ptr<CappingDispatcher> cap;
    {
      std::lock_guard lock(mu_);
      cap = cap_.lock();
    }
    if (cap) cap->AssemblyDone(event);
  }

 private:
  std::mutex mu_;
  std::weak_ptr<CappingDispatcher> cap_;  // guarded by mu_
};

}  // namespace

Core NewDispatcher(std::shared_ptr<const ozt::Engine> engine,
                   std::shared_ptr<stream::EntityStreamSubscription> events, const Args& args) {
  Context ctx = Context::Background();
  std::vector<std::any> options = {
      core::dispatcher::WithProcessLimit(1),
      client::WithEntityStream(events),
  };
  Core built;
  std::shared_ptr<embedded::RecordRepo> records;
  std::shared_ptr<embedded::ExecutionPlanRepo> plans;
  auto cap_notice = std::make_shared<CapNotice>();
  if (!args.store_dir.empty()) {
    // Flushed to stable storage before they return: each journaled event (appends made at the
    // same time share the flush). Finished plans and events are retired in batches, after one
    // flush of the entity files' file system (retirement.h); every other write reaches stable
    // storage with a later flush, and what a crash takes is done again by the plan or the event
    // that made it, which are then still stored.
    const std::string entities_dir =
        (std::filesystem::path(args.store_dir) / kEntitiesDir).lexically_normal().string();
    built.store = embedded::Open(
        args.store_dir, {.flush_every_write = false, .entity_files = entities_dir, .env = nullptr});
    records = embedded::NewRecordRepo(built.store);
    plans = embedded::NewExecutionPlanRepo(built.store);
    // Found now rather than by every assembly: the entity files' place must be a directory.
    std::error_code ec;
    std::filesystem::create_directories(entities_dir, ec);
    if (ec || !std::filesystem::is_directory(entities_dir)) {
      throw platform::errors::Errorf("entity file directory {} is not a usable directory{}",
                                     entities_dir, ec ? ": " + ec.message() : "");
    }
    options.push_back(client::WithEntityRepo(embedded::NewEntityRepo(built.store)));
    options.push_back(client::WithRecordRepo(records));
    options.push_back(client::WithIndexRepo(embedded::NewIndexRepo(built.store)));
    options.push_back(client::WithReverseIndexRepo(embedded::NewReverseIndexRepo(built.store)));
    options.push_back(client::WithEntityStorageRepo(std::make_shared<client::FSEntityStorageRepo>(
        entities_dir, false, embedded::EntityFileRemovalsOf(built.store))));
    // Plans live in the store too, so that a kill part-way through an assembly is finished below
    // at the next start instead of leaving records, index entries and entity files disagreeing.
    options.push_back(client::WithExecutionPlanRepo(plans));
    // So do the queued events: a submission is answered once it is on stable storage, and what a
    // killed process had queued is assembled below at the next start.
    options.push_back(core::dispatcher::WithEventJournal(embedded::NewEventJournal(built.store)));
    // A disassembly's records are gone only once the worker has carried it out: the cap counts
    // the stored records again then.
    options.push_back(core::dispatcher::LocalDispatcherOption(
        [cap_notice](core::dispatcher::LocalDispatcherConfig& config) {
          config.OnAssembleDone = [cap_notice](const plugin_api::dispatcher::AssembleEvent& event) {
            cap_notice->Done(event);
          };
        }));
  }
  auto [dispatcher, base_store] = core::dispatcher::NewInMemoryDispatcher(engine, options);
  built.backend.drain = [dispatcher = dispatcher](const Context& drain_ctx) {
    return Drain(dispatcher, drain_ctx);
  };
  if (!built.store) {
    built.backend.dispatcher = dispatcher;
    return built;
  }
  int resumed = ResumeStoredPlans(ctx, base_store, *plans);
  if (resumed > 0) {
    platform::log::Info().Field("plans", resumed).Msg("finished the plans of the last run");
  }
  int replayed = dispatcher->ReplayJournal(ctx);
  if (replayed > 0) {
    platform::log::Info()
        .Field("events", replayed)
        .Msg("assembled the queued events of the last run");
  }
  std::shared_ptr<CappingDispatcher> cap =
      NewCappingDispatcher(dispatcher, records, args.records_elsewhere, kRecordCapacityLimit);
  cap_notice->Set(cap);
  built.backend.dispatcher = cap;
  return built;
}

}  // namespace server::cmd::local

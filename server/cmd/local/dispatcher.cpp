#include "server/cmd/local/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "core/pkg/client/fs_storage.h"
#include "core/pkg/client/unflushed_files.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "platform/concurrency/mutex.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"
#include "server/cmd/local/entityfiles.h"
#include "server/cmd/local/recordcap.h"
#include "server/cmd/local/resume.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/planrepo.h"
#include "server/internal/embedded/recordrepo.h"

namespace server::cmd::local {

namespace client = core::client;
namespace concurrency = platform::concurrency;
namespace embedded = server::internal::embedded;
using core::dispatcher::LocalDispatcher;
using platform::context::Context;

namespace {

// The entity files' sub-directory of the store directory.
constexpr const char* kEntitiesDir = "entities";

// Whether a finalizing thread is done; the thread signals, the drain waits.
class Finished {
 public:
  void Set() EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    done_ = true;
    changed_.SignalAll();
  }
  // False when the deadline passed first.
  bool WaitUntil(platform::context::TimePoint deadline) EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    while (!done_) {
      if (!changed_.WaitUntil(mu_, deadline) && !done_) return false;
    }
    return true;
  }
  void Wait() EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    while (!done_) changed_.Wait(mu_);
  }

 private:
  concurrency::Mutex mu_;
  concurrency::CondVar changed_;
  bool done_ GUARDED_BY(mu_) = false;
};

// How often a drain whose time is out looks again whether events are left.
constexpr std::chrono::milliseconds kUnfinishedPoll{20};

// The events of the dispatcher's two streams queued or being worked on.
size_t Unfinished(const LocalDispatcher& dispatcher) {
  const client::Dependencies& deps = dispatcher.base_store()->Deps();
  size_t events = 0;
  for (const client::RawDataStream* stream :
       {deps.raw_data_stream.get(), deps.serial_raw_data_stream.get()}) {
    if (stream != nullptr) events += stream->Backlog().value_or(0);
  }
  return events;
}

// Finalizes the dispatcher on a thread of its own and waits for it until ctx ends, then joins
// it. Once ctx has ended (the running requests may have taken all of its time) the drain goes on
// only while no event is left, for the finalizer to return; with events left the process ends at
// once with status 0, as a kill would end it, after a warning counting them: the events not
// finished are lost (with a store, assembled at the next start), and every write the store
// committed is already on stable storage.
bool Drain(LocalDispatcher& dispatcher, const Context& ctx) {
  Finished finished;
  std::thread finalizer([&dispatcher, &finished] {
    dispatcher.Finalize();
    finished.Set();
  });
  if (std::optional<platform::context::TimePoint> deadline = ctx.Deadline()) {
    if (!finished.WaitUntil(*deadline)) {
      while (true) {
        if (const size_t events = Unfinished(dispatcher); events > 0) {
          platform::log::Warn()
              .Field("events", events)
              .Msg("stopped before all queued assembly finished");
          std::fflush(nullptr);
          std::_Exit(0);
        }
        if (finished.WaitUntil(platform::context::Clock::now() + kUnfinishedPoll)) break;
      }
    }
  } else {
    finished.Wait();
  }
  finalizer.join();
  return true;
}

// Hands the core's finished events to the record cap, once it is built (it wraps the dispatcher
// that calls this). Holds the cap weakly: the dispatcher's callback must not keep it alive.
class CapNotice {
 public:
  void Set(const std::shared_ptr<CappingDispatcher>& cap) EXCLUDES(mu_) {
    concurrency::MutexLock lock(mu_);
    cap_ = cap;
  }
  void Done(const plugin_api::dispatcher::AssembleEvent& event) EXCLUDES(mu_) {
    std::shared_ptr<CappingDispatcher> cap;
    {
      concurrency::MutexLock lock(mu_);
      cap = cap_.lock();
    }
    if (cap) cap->AssemblyDone(event);
  }

 private:
  concurrency::Mutex mu_;
  std::weak_ptr<CappingDispatcher> cap_ GUARDED_BY(mu_);
};

// The backend's drain: finalizes the dispatcher's queues.
std::function<bool(const Context&)> DrainOf(std::shared_ptr<LocalDispatcher> dispatcher) {
  return
      [dispatcher = std::move(dispatcher)](const Context& ctx) { return Drain(*dispatcher, ctx); };
}

// The core's settings: a submitted record whose ID is stored updates it, always; entity files are
// compressed when ENTITY_FILE_COMPRESSION, read here by the program, is "gzip".
core::client::Settings CoreSettings() {
  const char* compression = std::getenv("ENTITY_FILE_COMPRESSION");
  return core::client::Settings{
      .update_records = true,
      .compress_entity_files = compression != nullptr && std::string_view(compression) == "gzip"};
}

// Events worked on at once. Events that could meet wait for each other (the core's admission);
// the rest run side by side. Two workers keep the two processors the server is measured on busy
// beside the request threads; more only add contention.
constexpr size_t kAssemblyWorkers = 2;

// The threads that read entity files at start (entityfiles.h): reads from the disk wait side by
// side; files in the system's cache are counted at the pace of the processors.
constexpr size_t kEntityFileCheckThreads = 4;
// Damaged entity files logged one by one when the start is refused for them.
constexpr size_t kDamageLogged = 20;

// The store in store_dir, whose log flushes and data-file writes first flush the entity files
// closed so far (unflushed_files.h).
std::shared_ptr<embedded::Store> OpenStore(
    const std::string& store_dir, const std::string& entities_dir,
    const std::shared_ptr<client::UnflushedFiles>& unflushed) {
  return embedded::Open(store_dir, {.flush_every_write = false,
                                    .entity_files = entities_dir,
                                    .env = nullptr,
                                    .around_log_flush =
                                        [unflushed](const std::function<void()>& flush) {
                                          unflushed->FlushThen(flush);
                                        },
                                    .before_table_write = [unflushed] { unflushed->Flush(); }});
}

// Found now rather than by every assembly: the entity files' place must be a directory.
void CreateEntityDirectory(const std::string& entities_dir) {
  std::error_code ec;
  std::filesystem::create_directories(entities_dir, ec);
  if (ec || !std::filesystem::is_directory(entities_dir)) {
    throw platform::errors::Errorf("entity file directory {} is not a usable directory{}",
                                   entities_dir, ec ? ": " + ec.message() : "");
  }
}

// Reads the entity file of every entity row (entityfiles.h), decoding its record lines, logs what
// it found and fails with the damage when any file is damaged.
void RefuseDamagedEntityFiles(embedded::Store& store, client::FSEntityStorageRepo& entity_files) {
  const auto check_begun = std::chrono::steady_clock::now();
  const EntityFilesChecked checked = CheckEntityFiles(store, entity_files, kEntityFileCheckThreads);
  platform::log::Info()
      .Field("files", static_cast<int64_t>(checked.files))
      .Field("damaged", static_cast<int64_t>(checked.damage.size()))
      .Field("milliseconds", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - check_begun)
                                 .count())
      .Msg("checked the entity files that entity rows name");
  if (checked.damage.empty()) return;
  for (size_t i = 0; i < std::min(checked.damage.size(), kDamageLogged); ++i) {
    platform::log::Error()
        .Field("entityID", checked.damage[i].entity_id)
        .Field("s3Key", checked.damage[i].key)
        .Msg(checked.damage[i].text);
  }
  throw EntityFilesRefusal(checked.damage);
}

// As the server runs every dispatcher: kAssemblyWorkers events at a time, entity events to the
// subscribers.
std::vector<core::dispatcher::LocalDispatcherOption> ServerOptions(
    std::shared_ptr<stream::EntityStreamSubscription> events) {
  // The handler's settings come from the environment, read here by the program.
  const core::handler::AssemblerHandlerConfig handler_config =
      core::handler::AssemblerHandlerConfigFromSettings(
          std::getenv("SERIAL_RAW_DATA_STREAM_PROVIDER"), std::getenv("PARTIAL_BATCH_RESPONSE"));
  return {core::dispatcher::WithProcessLimit(kAssemblyWorkers),
          core::dispatcher::WithEntityStream(std::move(events)),
          core::dispatcher::WithHandlerConfig(handler_config),
          core::dispatcher::WithSettings(CoreSettings())};
}

Core NewInMemoryCore(std::shared_ptr<const ozt::Engine> engine,
                     std::shared_ptr<stream::EntityStreamSubscription> events) {
  std::shared_ptr<LocalDispatcher> dispatcher =
      core::dispatcher::NewInMemoryDispatcher(std::move(engine), ServerOptions(std::move(events)));
  Core built;
  built.backend.drain = DrainOf(dispatcher);
  built.backend.dispatcher = std::move(dispatcher);
  return built;
}

// The dispatcher over the persistent store in args.store_dir, with the plans and events of the
// last run finished, wrapped in the record cap.
Core NewPersistentCore(std::shared_ptr<const ozt::Engine> engine,
                       std::shared_ptr<stream::EntityStreamSubscription> events, const Args& args) {
  Context ctx = Context::Background();
  Core built;
  // Flushed to stable storage before they return: each journaled event (appends made at the
  // same time share the flush). Finished plans and events are retired in batches (retirement.h);
  // every other write reaches stable storage with a later flush, and what a crash takes is done
  // again by the plan or the event that made it, which are then still stored. Entity files are
  // written unflushed and flushed in batches, each before the store's log or data files can carry
  // a row that names it (unflushed_files.h).
  const std::string entities_dir =
      (std::filesystem::path(args.store_dir) / kEntitiesDir).lexically_normal().string();
  auto unflushed = std::make_shared<client::UnflushedFiles>(entities_dir);
  built.store = OpenStore(args.store_dir, entities_dir, unflushed);
  std::shared_ptr<embedded::RecordRepo> records = embedded::NewRecordRepo(built.store);
  std::shared_ptr<embedded::ExecutionPlanRepo> plans = embedded::NewExecutionPlanRepo(built.store);
  CreateEntityDirectory(entities_dir);
  auto entity_files = std::make_shared<client::FSEntityStorageRepo>(
      entities_dir, embedded::EntityFileRemovalsOf(built.store), unflushed);
  core::dispatcher::Repositories repositories{
      .entity_repo = embedded::NewEntityRepo(built.store),
      .record_repo = records,
      .index_repo = embedded::NewIndexRepo(built.store),
      .reverse_index_repo = embedded::NewReverseIndexRepo(built.store),
      .entity_storage_repo = entity_files,
      // Plans live in the store too, so that a kill part-way through an assembly is finished
      // below at the next start instead of leaving records, index entries and entity files
      // disagreeing.
      .execution_plan_repo = plans,
  };
  std::vector<core::dispatcher::LocalDispatcherOption> options = ServerOptions(std::move(events));
  // So do the queued events: a submission is answered once it is on stable storage, and what a
  // killed process had queued is assembled below at the next start.
  std::shared_ptr<embedded::EventJournal> journal = embedded::NewEventJournal(built.store);
  options.push_back(core::dispatcher::WithEventJournal(journal));
  // A disassembly's records are gone only once the worker has carried it out: the cap counts
  // the stored records again then.
  auto cap_notice = std::make_shared<CapNotice>();
  options.push_back(core::dispatcher::WithOnAssembleDone(
      [cap_notice](const plugin_api::dispatcher::AssembleEvent& event) {
        cap_notice->Done(event);
      }));
  std::shared_ptr<LocalDispatcher> dispatcher =
      core::dispatcher::NewLocalDispatcher(std::move(engine), std::move(repositories), options);
  built.backend.drain = DrainOf(dispatcher);

  // The events the resumed plans write wait in the journal: the replay below works them off in
  // their order once every plan is finished.
  int resumed = ResumeStoredPlans(ctx, dispatcher->base_store(), *plans, journal);
  // A file that a row names and that a crash left missing, empty or cut short would be met only
  // by the first read of its entity, or by queued work that would build on what is left of it.
  // Checked once the plans are resumed (they read the files they name, not the rows', and rewrite
  // their entities into fresh files, which are checked too) and before any queued work runs.
  RefuseDamagedEntityFiles(*built.store, *entity_files);
  if (resumed > 0) {
    platform::log::Info().Field("plans", resumed).Msg("finished the plans of the last run");
  }
  int replayed = dispatcher->ReplayJournal(ctx);
  // Work that met damage stays queued, and would meet it again at every start: the start is
  // refused with the cause. (Work that found no room waits for room; reads are served meanwhile.)
  if (std::optional<std::string> refusal = dispatcher->Refusal();
      refusal && refusal->starts_with("the store is damaged: ")) {
    throw platform::errors::Errorf("could not finish the queued work of the last run: {}",
                                   *refusal);
  }
  if (const int64_t given_up = dispatcher->GivenUp(); given_up > 0) {
    platform::log::Warn()
        .Field("events", replayed)
        .Field("givenUp", given_up)
        .Msg("could not assemble every queued event of the last run: those given up stay queued");
  } else if (replayed > 0) {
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

}  // namespace

Core NewDispatcher(std::shared_ptr<const ozt::Engine> engine,
                   std::shared_ptr<stream::EntityStreamSubscription> events, const Args& args) {
  if (args.store_dir.empty()) return NewInMemoryCore(std::move(engine), std::move(events));
  return NewPersistentCore(std::move(engine), std::move(events), args);
}

}  // namespace server::cmd::local

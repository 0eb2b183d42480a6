#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include "core/internal/pkg/metrics/metrics.h"
#include "core/pkg/client/channel_rawdatastream.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/dispatcher/admission.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "platform/concurrency/mutex.h"
#include "platform/log/log.h"
#include "platform/uuid/uuid.h"

namespace core::dispatcher {

namespace errors = platform::errors;
namespace log = platform::log;

namespace {

// A call that comes without a deadline of its own gets this long.
constexpr auto kCallTimeout = std::chrono::seconds(30);
constexpr auto kRetryWait = std::chrono::milliseconds(500);

// Runs the callback when it goes out of scope.
class Finally {
 public:
  explicit Finally(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Finally() {
    if (!fn_) return;
    try {
      fn_();
    } catch (...) {
      log::Error().Err(errors::FromCurrentException()).Msg("assemble-done callback failed");
    }
  }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> fn_;
};

void PrintLine(const std::string& text) {
  // Lines of concurrent workers must not interleave.
  static platform::concurrency::Mutex mu;
  platform::concurrency::MutexLock lock(mu);
  std::cout << text << '\n' << std::flush;
}

// The refusal "<opening>: <what is refused>: <cause>", the cause without the opening that the
// refusal already says ("the store is damaged: entity file ..." is itself such an error).
std::string RefusalText(std::string_view opening, std::string_view refused,
                        std::string_view cause) {
  const std::string head = fmt::format("{}: ", opening);
  if (cause.starts_with(head)) cause.remove_prefix(head.size());
  return fmt::format("{}{}: {}", head, refused, cause);
}

}  // namespace

LocalDispatcherOption WithProcessLimit(size_t limit) {
  return [limit](LocalDispatcherConfig& config) { config.ProcessLimit = limit; };
}

LocalDispatcherOption WithEventJournal(std::shared_ptr<client::EventJournal> journal) {
  return [journal](LocalDispatcherConfig& config) { config.Journal = journal; };
}

LocalDispatcherOption WithEntityStream(std::shared_ptr<client::Stream> stream) {
  return [stream](LocalDispatcherConfig& config) { config.EntityStream = stream; };
}

LocalDispatcherOption WithHandlerConfig(handler::AssemblerHandlerConfig handler_config) {
  return [handler_config](LocalDispatcherConfig& config) { config.Handler = handler_config; };
}

LocalDispatcherOption WithSettings(client::Settings settings) {
  return [settings](LocalDispatcherConfig& config) { config.Settings = settings; };
}

LocalDispatcherOption WithEventBudget(std::chrono::milliseconds budget) {
  return [budget](LocalDispatcherConfig& config) { config.EventBudget = budget; };
}

LocalDispatcherOption WithOnAssembleDone(std::function<void(const api::AssembleEvent&)> done) {
  return [done](LocalDispatcherConfig& config) { config.OnAssembleDone = done; };
}

Repositories InMemoryRepositories() {
  return Repositories{
      .entity_repo = std::make_shared<client::MemoryEntityRepo>(),
      .record_repo = std::make_shared<client::MemoryRecordRepo>(),
      .index_repo = std::make_shared<client::MemoryIndexRepo>(),
      .reverse_index_repo = std::make_shared<client::MemoryReverseIndexRepo>(),
      .entity_storage_repo = std::make_shared<client::MemoryEntityStorageRepo>(),
      .execution_plan_repo = std::make_shared<client::MemoryExecutionPlanRepo>(),
  };
}

LocalDispatcher::Streams LocalDispatcher::NewStreams(LocalDispatcher* self,
                                                     const LocalDispatcherConfig& config) {
  Streams streams;
  // Both streams' events hold their stripes in one table: the serial stream's worker runs side
  // by side with the main stream's.
  streams.key_locks = std::make_shared<platform::concurrency::StripedLocks>(kKeyLockStripes);
  client::ChannelRawDataStream::Admission admission{
      .locks = streams.key_locks,
      .claim = [self, locks = streams.key_locks.get()](const api::AssembleEvent& event) {
        std::shared_ptr<const preindex::Indexes> indexes = self->preindexed_->Find(event);
        return AdmissionStripes(*locks, event, indexes.get());
      }};
  streams.main = std::make_shared<client::ChannelRawDataStream>(
      config.StreamSize, config.ProcessLimit,
      [self](const api::AssembleEvent& event) {
        self->Receive(event, self->streams_.main_journaled.get());
      },
      admission);
  streams.serial = std::make_shared<client::ChannelRawDataStream>(
      config.StreamSize, 1,
      [self](const api::AssembleEvent& event) {
        self->Receive(event, self->streams_.serial_journaled.get());
      },
      admission);
  if (config.Journal) {
    streams.main_journaled =
        std::make_shared<client::JournaledRawDataStream>(config.Journal, streams.main);
    streams.serial_journaled =
        std::make_shared<client::JournaledRawDataStream>(config.Journal, streams.serial);
  }
  return streams;
}

std::shared_ptr<const client::Store> LocalDispatcher::NewBaseStore(
    std::shared_ptr<const ozt::Engine> engine, const Repositories& repositories,
    const LocalDispatcherConfig& config, const Streams& streams) {
  auto locked_entities =
      std::make_shared<client::LockedEntitiesCache>(nullptr, std::numeric_limits<int64_t>::max());
  locked_entities->DisableLookAhead();
  std::shared_ptr<client::RawDataStream> main = streams.main;
  std::shared_ptr<client::RawDataStream> serial = streams.serial;
  if (config.Journal) {
    main = streams.main_journaled;
    serial = streams.serial_journaled;
  }
  return client::NewStore({
      client::WithSettings(config.Settings),
      client::WithEntityRepo(repositories.entity_repo),
      client::WithRecordRepo(repositories.record_repo),
      client::WithIndexRepo(repositories.index_repo),
      client::WithEntityStorageRepo(repositories.entity_storage_repo),
      client::WithOZTEngine(std::move(engine)),
      client::WithSearchRules("default"),
      client::WithReverseIndexRepo(repositories.reverse_index_repo),
      client::WithExecutionPlanRepo(repositories.execution_plan_repo),
      client::WithEntityStream(config.EntityStream ? config.EntityStream
                                                   : std::make_shared<client::NoopStream>()),
      client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
      client::WithMutatorRules(),
      client::WithConsistencyRules(),
      client::WithLockedEntitiesCache(std::move(locked_entities)),
      client::WithRawDataStream(std::move(main)),
      client::WithSerialRawDataStream(std::move(serial)),
  });
}

LocalDispatcher::LocalDispatcher(std::shared_ptr<const ozt::Engine> engine,
                                 Repositories repositories, LocalDispatcherConfig config)
    : LocalDispatcher(std::move(engine), repositories, config, NewStreams(this, config)) {}

LocalDispatcher::LocalDispatcher(std::shared_ptr<const ozt::Engine> engine,
                                 const Repositories& repositories, LocalDispatcherConfig config,
                                 Streams streams)
    : Dispatcher(NewBaseStore(std::move(engine), repositories, config, streams)),
      config_(std::move(config)),
      streams_(std::move(streams)),
      assembler_handler_(handler::NewAssemblerHandler(base_store_, config_.Handler)) {
  preindexed_ = std::make_shared<preindex::Table>();
}

LocalDispatcher::~LocalDispatcher() {
  // Workers call back into this object: none may run once it is gone.
  streams_.serial->Finalize();
  Finalize();
}

void LocalDispatcher::Finalize() {
  // The main stream's workers hand events over to the serial stream, whose workers write their
  // follow-ups (the disassembly of an outdated record version, say) into the main stream: neither
  // may close while the other can still write into it.
  client::ChannelRawDataStream::FinalizeTogether({streams_.main.get(), streams_.serial.get()});
}

int LocalDispatcher::ReplayJournal(const Context& ctx) {
  if (!config_.Journal) return 0;
  int queued = 0;
  for (const auto& [key, event] : config_.Journal->Entries(ctx)) {
    streams_.main_journaled->Requeue(ctx, key, event);
    ++queued;
  }
  streams_.main->WaitIdle();
  streams_.serial->WaitIdle();
  streams_.main->WaitIdle();
  return queued;
}

api::AssemblyStatusOutput LocalDispatcher::AssemblyStatus(const Context& caller) {
  // Refused work stays queued until the next start: nothing is ready, and no backlog would ever
  // drain to say so. The refusal itself is the answer.
  if (std::optional<std::string> refusal = Refusal()) throw errors::Error(*refusal);
  Context ctx = caller;
  platform::context::CancelFunc cancel;
  if (!caller.Deadline())
    std::tie(ctx, cancel) = platform::context::WithTimeout(caller, kCallTimeout);
  api::AssemblyStatusOutput out = metrics::AssemblyStatusFromStore(ctx, *base_store_);
  cancel();
  // Events given up wait in the journal for the next start: their work is not done.
  if (given_up_.load() > 0 && out.State == api::AssemblyState::kReady) {
    out.State = api::AssemblyState::kInProgress;
  }
  return out;
}

void LocalDispatcher::Receive(const api::AssembleEvent& event,
                              client::JournaledRawDataStream* journaled) {
  // Taken whatever becomes of the event, so that the table keeps only queued events.
  std::shared_ptr<const preindex::Indexes> indexes = preindexed_->Take(event);
  bool handled = false;
  {
    Finally done(config_.OnAssembleDone
                     ? std::function<void()>([this, &event] { config_.OnAssembleDone(event); })
                     : std::function<void()>());
    handled = OnReceiveRawData(event, std::move(indexes));
  }
  // The event's metric lines wait to be written with those of the next events; with none queued
  // they go now.
  if (streams_.main->Pending() == 0 && streams_.serial->Pending() == 0) {
    log::FlushDeferred();
  }
  if (journaled != nullptr) journaled->Done(event, handled);
}

bool LocalDispatcher::OnReceiveRawData(const api::AssembleEvent& event,
                                       std::shared_ptr<const preindex::Indexes> indexes) {
  // Work refused for good would only meet the cause again (or the locks it left): the event stays
  // queued in the journal for the next start.
  if (!AcceptingWork()) return false;
  try {
    handler::AssembleInvocationEvent invocation{
        .Records = {handler::AssembleInvocationRecord{
            .PlanKey = platform::uuid::New(), .AssembleEvent = event, .Source = ""}}};
    auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), config_.EventBudget);
    // The plan key was made just now: the first attempt need not look for a stored plan.
    handler::EventAids aids{
        .preindexed = std::move(indexes),
        .fresh_plan_key = handler::PlanStorageKey(event, invocation.Records.front().PlanKey)};
    std::optional<errors::Error> last;  // the error of the last attempt
    while (!ctx.Done()) {
      try {
        assembler_handler_->Handle(ctx, invocation, aids);
        cancel();
        return true;
      } catch (const errors::Error& err) {
        last = err;
        if (client::IsStoreDamaged(err)) {
          // Repeating cannot help, and every further write risks more: the event stays queued in
          // the journal for the run after the repair.
          RefuseWork(RefusalText("the store is damaged", "new work is refused until it is repaired",
                                 err.Text()));
          log::Error().Err(err).Msg(
              "the store is damaged: the event stays queued, new work is refused until the store "
              "is repaired and the server restarted");
          cancel();
          return false;
        }
        if (client::IsStoreOutOfSpace(err)) {
          // The event keeps its journal entry, its stored plan and its locks (cleared when the
          // store opens): the next start finishes it.
          RefuseWork(RefusalText(
              "the store is out of space",
              "new work is refused until space is freed and the server restarted", err.Text()));
          log::Error().Err(err).Msg(
              "the store is out of space: the event stays queued, new work is refused until space "
              "is freed and the server restarted");
          cancel();
          return false;
        }
        PrintLine(err.Text());
      }
      aids.fresh_plan_key.clear();  // the failed attempt may have left its plan
      std::this_thread::sleep_for(kRetryWait);
    }
    PrintLine(ctx.Err() ? ctx.Err()->Text() : "context deadline exceeded");
    cancel();
    // Nothing will run this event again: whatever its stored plan still holds is let go.
    auto [release_ctx, release_cancel] =
        platform::context::WithTimeout(Context::Background(), kCallTimeout);
    handler::ReleaseAbandonedPlan(release_ctx, *base_store_, invocation.Records.front());
    // With a journal the event waits there for the next start, and until then its work is not
    // done: the status says so. Without one it would be gone unseen: it becomes a dead letter.
    const bool kept = config_.Journal != nullptr;
    handler::ReportGivenUp(release_ctx, last ? *last : errors::Error("context deadline exceeded"),
                           invocation, kept);
    release_cancel();
    if (kept) given_up_.fetch_add(1);
  } catch (...) {
    log::Error().Err(errors::FromCurrentException()).Msg("assembly worker failed");
  }
  return false;
}

std::unique_ptr<LocalDispatcher> NewLocalDispatcher(
    std::shared_ptr<const ozt::Engine> engine, Repositories repositories,
    const std::vector<LocalDispatcherOption>& options) {
  LocalDispatcherConfig config;
  for (const LocalDispatcherOption& option : options) option(config);
  return std::make_unique<LocalDispatcher>(std::move(engine), std::move(repositories),
                                           std::move(config));
}

std::unique_ptr<LocalDispatcher> NewInMemoryDispatcher(
    std::shared_ptr<const ozt::Engine> engine, const std::vector<LocalDispatcherOption>& options) {
  return NewLocalDispatcher(std::move(engine), InMemoryRepositories(), options);
}

}  // namespace core::dispatcher

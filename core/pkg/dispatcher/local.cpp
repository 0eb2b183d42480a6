#include <fmt/format.h>

#include <chrono>
#include <iostream>
#include <limits>
#include <thread>

#include "core/internal/pkg/metrics/metrics.h"
#include "core/pkg/client/channel_rawdatastream.h"
#include "core/pkg/client/memory_repos.h"
#include "core/pkg/client/memory_storage.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/dispatcher/dispatcher.h"
#include "platform/log/log.h"
#include "platform/uuid/uuid.h"

namespace core::dispatcher {

namespace errors = platform::errors;
namespace log = platform::log;

namespace {

constexpr auto kEventBudget = std::chrono::seconds(30);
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
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::cout << text << '\n' << std::flush;
}

}  // namespace

LocalDispatcherOption WithProcessLimit(size_t limit) {
  return [limit](LocalDispatcherConfig& config) { config.ProcessLimit = limit; };
}

LocalDispatcherOption WithEventJournal(std::shared_ptr<client::EventJournal> journal) {
  return [journal](LocalDispatcherConfig& config) { config.Journal = journal; };
}

LocalDispatcher::LocalDispatcher(std::shared_ptr<client::Store> base_store,
                                 LocalDispatcherConfig config)
    : Dispatcher(std::move(base_store)), config_(std::move(config)) {
  // The handler first: the streams start their readers at once.
  if (base_store_->Deps().locked_entities_cache) {
    base_store_->Deps().locked_entities_cache->DisableLookAhead();
  }
  assembler_handler_ = handler::NewAssemblerHandler(base_store_);
  // The journaled forms are set before any event can arrive: only writes bring events.
  main_ = std::make_shared<client::ChannelRawDataStream>(
      config_.StreamSize, config_.ProcessLimit,
      [this](const api::AssembleEvent& event) { Receive(event, main_journaled_.get()); });
  serial_ = std::make_shared<client::ChannelRawDataStream>(
      config_.StreamSize, 1,
      [this](const api::AssembleEvent& event) { Receive(event, serial_journaled_.get()); });
  if (config_.Journal) {
    main_journaled_ = std::make_shared<client::JournaledRawDataStream>(config_.Journal, main_);
    serial_journaled_ = std::make_shared<client::JournaledRawDataStream>(config_.Journal, serial_);
    base_store_->Deps().raw_data_stream = main_journaled_;
    base_store_->Deps().serial_raw_data_stream = serial_journaled_;
  } else {
    base_store_->Deps().raw_data_stream = main_;
    base_store_->Deps().serial_raw_data_stream = serial_;
  }
}

LocalDispatcher::~LocalDispatcher() {
  // Workers call back into this object: none may run once it is gone.
  serial_->Finalize();
  Finalize();
}

void LocalDispatcher::Finalize() {
  main_->Finalize();
  serial_->Finalize();
}

int LocalDispatcher::ReplayJournal(const Context& ctx) {
  if (!config_.Journal) return 0;
  int queued = 0;
  for (const auto& [key, event] : config_.Journal->Entries(ctx)) {
    main_journaled_->Requeue(ctx, key, event);
    ++queued;
  }
  main_->WaitIdle();
  serial_->WaitIdle();
  main_->WaitIdle();
  return queued;
}

api::AssemblyStatusOutput LocalDispatcher::AssemblyStatus(const Context& caller) {
  Context ctx = caller;
  platform::context::CancelFunc cancel;
  if (!caller.Deadline())
    std::tie(ctx, cancel) = platform::context::WithTimeout(caller, kEventBudget);
  api::AssemblyStatusOutput out = metrics::AssemblyStatusFromStore(ctx, *base_store_);
  cancel();
  return out;
}

void LocalDispatcher::Receive(const api::AssembleEvent& event,
                              client::JournaledRawDataStream* journaled) {
  bool handled = false;
  {
    Finally done(config_.OnAssembleDone
                     ? std::function<void()>([this, &event] { config_.OnAssembleDone(event); })
                     : std::function<void()>());
    handled = OnReceiveRawData(event);
  }
  if (journaled != nullptr) journaled->Done(event, handled);
}

bool LocalDispatcher::OnReceiveRawData(const api::AssembleEvent& event) {
  // Work refused for good would only meet the cause again (or the locks it left): the event stays
  // queued in the journal for the next start.
  if (!AcceptingWork()) return false;
  try {
    handler::AssembleInvocationEvent invocation{
        .Records = {handler::AssembleInvocationRecord{
            .PlanKey = platform::uuid::New(), .AssembleEvent = event, .Source = ""}}};
    auto [ctx, cancel] = platform::context::WithTimeout(Context::Background(), kEventBudget);
    while (!ctx.Done()) {
      try {
        assembler_handler_->Handle(ctx, invocation);
        cancel();
        return true;
      } catch (const errors::Error& err) {
        if (client::IsStoreDamaged(err)) {
          // Repeating cannot help, and every further write risks more: the event stays queued in
          // the journal for the run after the repair.
          RefuseWork(fmt::format(
              "the store is damaged: new work is refused until it is repaired: {}", err.Text()));
          log::Error().Err(err).Msg(
              "the store is damaged: the event stays queued, new work is refused until the store "
              "is repaired and the server restarted");
          cancel();
          return false;
        }
        if (client::IsStoreOutOfSpace(err)) {
          // The event keeps its journal entry, its stored plan and its locks (cleared when the
          // store opens): the next start finishes it.
          std::string cause = err.Text();
          if (cause.starts_with("the store is out of space: ")) cause.erase(0, 27);
          RefuseWork(fmt::format(
              "the store is out of space: new work is refused until space is freed and the "
              "server restarted: {}",
              cause));
          log::Error().Err(err).Msg(
              "the store is out of space: the event stays queued, new work is refused until space "
              "is freed and the server restarted");
          cancel();
          return false;
        }
        PrintLine(err.Text());
      }
      std::this_thread::sleep_for(kRetryWait);
    }
    PrintLine(ctx.Err() ? ctx.Err()->Text() : "context deadline exceeded");
    cancel();
    // Nothing will run this event again: whatever its stored plan still holds is let go.
    auto [release_ctx, release_cancel] =
        platform::context::WithTimeout(Context::Background(), kEventBudget);
    handler::ReleaseAbandonedPlan(release_ctx, *base_store_, invocation.Records.front());
    release_cancel();
  } catch (...) {
    log::Error().Err(errors::FromCurrentException()).Msg("assembly worker failed");
  }
  return false;
}

std::shared_ptr<LocalDispatcher> NewLocalDispatcher(
    std::shared_ptr<client::Store> base_store, const std::vector<LocalDispatcherOption>& options) {
  LocalDispatcherConfig config;
  for (const LocalDispatcherOption& option : options) option(config);
  return std::make_shared<LocalDispatcher>(std::move(base_store), std::move(config));
}

std::pair<std::shared_ptr<LocalDispatcher>, std::shared_ptr<client::Store>> NewInMemoryDispatcher(
    std::shared_ptr<const ozt::Engine> engine, const std::vector<std::any>& options) {
  std::vector<client::StoreOption> store_options;
  std::vector<LocalDispatcherOption> dispatcher_options;
  for (const std::any& option : options) {
    if (const auto* store_option = std::any_cast<client::StoreOption>(&option)) {
      store_options.push_back(*store_option);
    } else if (const auto* local = std::any_cast<LocalDispatcherOption>(&option)) {
      dispatcher_options.push_back(*local);
    }
  }
  auto storage = std::make_shared<client::MemoryEntityStorageRepo>();
  std::shared_ptr<client::Store> store = client::NewStore({
      client::WithEntityRepo(std::make_shared<client::MemoryEntityRepo>()),
      client::WithRecordRepo(std::make_shared<client::MemoryRecordRepo>()),
      client::WithIndexRepo(std::make_shared<client::MemoryIndexRepo>()),
      client::WithEntityStorageRepo(storage),
      client::WithOZTEngine(std::move(engine)),
      client::WithSearchRules("default"),
      client::WithReverseIndexRepo(std::make_shared<client::MemoryReverseIndexRepo>()),
      client::WithExecutionPlanRepo(std::make_shared<client::MemoryExecutionPlanRepo>()),
      client::WithEntityStream(std::make_shared<client::NoopStream>()),
      client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
      client::WithMutatorRules(),
      client::WithConsistencyRules(),
      client::WithLockedEntitiesCache(std::make_shared<client::LockedEntitiesCache>(
          nullptr, std::numeric_limits<int64_t>::max())),
      client::WithOptions(store_options),
  });
  return {NewLocalDispatcher(store, dispatcher_options), store};
}

}  // namespace core::dispatcher

// The core's dispatcher: the API operations over a base store.
//
// Writes are queued: a submission or a disassembly request is checked, becomes one event on the
// raw-data stream and is answered at once; the assembly worker does the work later. Reads
// (entity, entity by record, search, preview) are answered at once by the search layer. Every
// operation runs under the caller's deadline, or 30 s when the caller set none.
//
// LocalDispatcher is the in-process form: it builds its base store, complete, and owns the two
// channel raw-data streams of that store (the main one worked on with the process limit, a serial
// one with limit 1) and their worker, which gives every event a plan key and 30 s, repeats failed
// attempts after 500 ms, and on giving up releases the locks of the event's stored plan. It
// answers the status from its own queues. Operations are safe for concurrent calls. Its
// submissions index their records on the caller's task before queueing them, and its worker hands
// those indexes to the assembly (see preindex.h), which then only matches.
//
// With an event journal (WithEventJournal) every event is appended to the journal before it is
// queued, so a submission is answered only once it is on stable storage; the entry is removed
// when the event's work is done (assembled, or refused for good), and kept when the work was given
// up. ReplayJournal queues what a killed process left in the journal.
//
// With a process limit above 1 several events are worked on at once, but never two that could
// meet (admission.h): those are worked on one after the other, in queue order.
//
// A store found damaged while an event is worked on (client::IsStoreDamaged) ends that event at
// once, without repeats, with one error line; the event stays in the journal, and from then on
// new submissions and disassemblies are refused with "the store is damaged: new work is refused
// until it is repaired: ..." (RefuseWork), the assembly status answers that message as its error
// and queued events are left in the journal unworked. A
// store out of space (client::IsStoreOutOfSpace) is met the same way, with "the store is out of
// space: new work is refused until space is freed and the server restarted: ...".
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/handler/handler.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "core/pkg/client/channel_rawdatastream.h"
#include "core/pkg/client/eventjournal.h"
#include "core/pkg/client/journaled_rawdatastream.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "platform/concurrency/mutex.h"
#include "plugin-api/dispatcher/dispatcher.h"

namespace core::dispatcher {

namespace api = plugin_api::dispatcher;
using platform::context::Context;

class Dispatcher : public api::Dispatcher {
 public:
  // base_store is complete: only read from here on.
  explicit Dispatcher(std::shared_ptr<const client::Store> base_store)
      : base_store_(std::move(base_store)) {}

  // The message-queue form of the status.
  api::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override;
  api::DisassembleOutput Disassemble(const Context& ctx,
                                     const api::DisassembleInput& input) override;
  api::EntityOutput Entity(const Context& ctx, const api::EntityInput& input) override;
  api::EntityOutput EntityByRecord(const Context& ctx,
                                   const api::EntityByRecordInput& input) override;
  void RemoveConnectionBan(const Context& ctx, const api::RemoveConnectionBanInput& input) override;
  api::SearchOutput Search(const Context& ctx, const api::SearchInput& input) override;
  api::SubmitOutput Submit(const Context& ctx, api::SubmitInput input) override;
  api::SubmitWithPreviewOutput SubmitWithPreview(const Context& ctx,
                                                 const api::SubmitWithPreviewInput& input) override;

  const std::shared_ptr<const client::Store>& base_store() const { return base_store_; }

  // From now on submissions and disassemblies are refused with message; reads go on. Only the
  // first message is kept.
  void RefuseWork(const std::string& message) EXCLUDES(refusal_mu_);
  bool AcceptingWork() const EXCLUDES(refusal_mu_);
  // The message RefuseWork was called with; nothing while work is accepted.
  std::optional<std::string> Refusal() const EXCLUDES(refusal_mu_);

 protected:
  void WriteRawDataStreamEvent(const Context& ctx, const api::AssembleEvent& event);
  // Throws the refusal once RefuseWork was called.
  void CheckAcceptingWork() const EXCLUDES(refusal_mu_);

  mutable platform::concurrency::Mutex refusal_mu_;
  std::optional<std::string> refusal_ GUARDED_BY(refusal_mu_);

  const std::shared_ptr<const client::Store> base_store_;  // shared by every operation
  // Set by a dispatcher whose own worker takes every event it queues: a submission then indexes
  // its records before queueing them (see preindex.h). Absent: nothing is indexed beforehand.
  std::shared_ptr<preindex::Table> preindexed_;
};

// The repositories a dispatcher's base store works on; every one is required.
struct Repositories {
  std::shared_ptr<client::EntityRepo> entity_repo;
  std::shared_ptr<client::RecordRepo> record_repo;
  std::shared_ptr<client::IndexRepo> index_repo;
  std::shared_ptr<client::ReverseIndexRepo> reverse_index_repo;
  std::shared_ptr<client::EntityStorageRepo> entity_storage_repo;  // entity files
  std::shared_ptr<client::ExecutionPlanRepo> execution_plan_repo;
};

// Every repository in memory, empty.
Repositories InMemoryRepositories();

struct LocalDispatcherConfig {
  size_t StreamSize = 100;   // capacity of each raw-data queue
  size_t ProcessLimit = 20;  // most events worked on at once on the main stream
  // Called after each event's work has ended, whatever the outcome.
  std::function<void(const api::AssembleEvent&)> OnAssembleDone;
  std::shared_ptr<client::EventJournal> Journal;  // absent: events live in memory only
  handler::AssemblerHandlerConfig Handler;        // how the worker's handler repeats and answers
  std::shared_ptr<client::Stream> EntityStream;   // absent: entity events are dropped
  client::Settings Settings;                      // the program's settings, in the base store
  // How long the worker tries one event before it gives the event up.
  std::chrono::milliseconds EventBudget = std::chrono::seconds(30);
};

// Each option changes the configuration; they are applied in order to the defaults above.
using LocalDispatcherOption = std::function<void(LocalDispatcherConfig&)>;
LocalDispatcherOption WithProcessLimit(size_t limit);
LocalDispatcherOption WithEventJournal(std::shared_ptr<client::EventJournal> journal);
LocalDispatcherOption WithHandlerConfig(handler::AssemblerHandlerConfig handler_config);
LocalDispatcherOption WithSettings(client::Settings settings);
LocalDispatcherOption WithEntityStream(std::shared_ptr<client::Stream> stream);
LocalDispatcherOption WithOnAssembleDone(std::function<void(const api::AssembleEvent&)> done);
LocalDispatcherOption WithEventBudget(std::chrono::milliseconds budget);

class LocalDispatcher final : public Dispatcher {
 public:
  // Builds the base store, complete: the repositories, the engine with its search rule set of the
  // group "default", its mutation and consistency rule sets, the entity stream (a no-op one when
  // the configuration has none), no snapshots, a locked-entities cache without look-ahead, and
  // the dispatcher's two raw-data streams (journaled when the configuration has a journal).
  // Throws, with the message of the refusal, for an engine without a search rule set of the group
  // "default" or without a mutation rule-set group.
  LocalDispatcher(std::shared_ptr<const ozt::Engine> engine, Repositories repositories,
                  LocalDispatcherConfig config);
  // Finalizes both streams: waits for the events written so far.
  ~LocalDispatcher() override;
  LocalDispatcher(const LocalDispatcher&) = delete;
  LocalDispatcher& operator=(const LocalDispatcher&) = delete;

  // The queue-backlog form of the status; once work is refused (RefuseWork), the refusal's
  // message as the error instead: the refused event waits for the next start, so the work is
  // neither done nor in progress. While an event given up this run waits in the journal for the
  // next start, the status is IN_PROGRESS even with nothing queued.
  api::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override;
  // No more writes from outside; waits until every event written, and every follow-up of those,
  // has been handled.
  void Finalize();
  // Queues every event of the journal, oldest first, and waits until the work is done (follow-ups
  // included); answers the number of events queued. Without a journal: 0.
  int ReplayJournal(const Context& ctx);
  // Events given up this run (their time spent) that wait in the journal for the next start.
  int64_t GivenUp() const { return given_up_.load(); }

 private:
  // The raw-data streams, made before the base store that names them. Their workers call back
  // into the dispatcher; no event arrives before its construction is done, as only writes through
  // the dispatcher or its store bring events.
  struct Streams {
    // What the events of both streams hold while they are worked on (admission.h).
    std::shared_ptr<platform::concurrency::StripedLocks> key_locks;
    std::shared_ptr<client::ChannelRawDataStream> main;
    std::shared_ptr<client::ChannelRawDataStream> serial;
    std::shared_ptr<client::JournaledRawDataStream> main_journaled;    // absent without a journal
    std::shared_ptr<client::JournaledRawDataStream> serial_journaled;  // absent without a journal
  };
  static Streams NewStreams(LocalDispatcher* self, const LocalDispatcherConfig& config);
  static std::shared_ptr<const client::Store> NewBaseStore(
      std::shared_ptr<const ozt::Engine> engine, const Repositories& repositories,
      const LocalDispatcherConfig& config, const Streams& streams);
  LocalDispatcher(std::shared_ptr<const ozt::Engine> engine, const Repositories& repositories,
                  LocalDispatcherConfig config, Streams streams);

  // Answers true when the event counts as handled: done, or refused for good.
  bool OnReceiveRawData(const api::AssembleEvent& event,
                        std::shared_ptr<const preindex::Indexes> indexes);
  void Receive(const api::AssembleEvent& event, client::JournaledRawDataStream* journaled);

  const LocalDispatcherConfig config_;
  const Streams streams_;
  const std::shared_ptr<handler::AssemblerHandler> assembler_handler_;
  // Events given up this run and kept in the journal for the next start.
  std::atomic<int64_t> given_up_{0};
};

// The in-process dispatcher over the given repositories (the server's persistent store, or
// memory).
std::unique_ptr<LocalDispatcher> NewLocalDispatcher(
    std::shared_ptr<const ozt::Engine> engine, Repositories repositories,
    const std::vector<LocalDispatcherOption>& options = {});

// The in-process dispatcher over in-memory repositories.
std::unique_ptr<LocalDispatcher> NewInMemoryDispatcher(
    std::shared_ptr<const ozt::Engine> engine,
    const std::vector<LocalDispatcherOption>& options = {});

// Checks the records and gives each a new meta holding only one shared submit time. Throws a
// plain error for an empty record ID, one holding a colon or a NUL byte, and for an ID named
// twice ("a single request contains the same ID ({}) multiple times").
void PrepareForSubmission(std::vector<plugin_api::Record>& records);

}  // namespace core::dispatcher

// The core's dispatcher: the API operations over a base store.
//
// Writes are queued: a submission or a disassembly request is checked, becomes one event on the
// raw-data stream and is answered at once; the assembly worker does the work later. Reads
// (entity, entity by record, search, preview) are answered at once by the search layer. Every
// operation runs under the caller's deadline, or 30 s when the caller set none.
//
// LocalDispatcher is the in-process form: it owns the two channel raw-data streams of its base
// store (the main one worked on with the process limit, a serial one with limit 1) and their
// worker, which gives every event a plan key and 30 s, repeats failed attempts after 500 ms, and
// on giving up releases the locks of the event's stored plan. It answers the status from its own
// queues. Operations are safe for concurrent calls.
//
// With an event journal (WithEventJournal) every event is appended to the journal before it is
// queued, so a submission is answered only once it is on stable storage; the entry is removed
// when the event's work is done (assembled, or refused for good), and kept when the work was given
// up. ReplayJournal queues what a killed process left in the journal.
//
// A store found damaged while an event is worked on (client::IsStoreDamaged) ends that event at
// once, without repeats, with one error line; the event stays in the journal, and from then on
// new submissions and disassemblies are refused with "the store is damaged: new work is refused
// until it is repaired: ..." (RefuseWork) and queued events are left in the journal unworked. A
// store out of space (client::IsStoreOutOfSpace) is met the same way, with "the store is out of
// space: new work is refused until space is freed and the server restarted: ...".
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/internal/pkg/handler/handler.h"
#include "core/pkg/client/channel_rawdatastream.h"
#include "core/pkg/client/eventjournal.h"
#include "core/pkg/client/journaled_rawdatastream.h"
#include "core/pkg/client/store.h"
#include "ozt/engine.h"
#include "plugin-api/dispatcher/dispatcher.h"

namespace core::dispatcher {

namespace api = plugin_api::dispatcher;
using platform::context::Context;

class Dispatcher : public api::Dispatcher {
 public:
  explicit Dispatcher(std::shared_ptr<client::Store> base_store)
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
  api::SubmitOutput Submit(const Context& ctx, const api::SubmitInput& input) override;
  api::SubmitWithPreviewOutput SubmitWithPreview(const Context& ctx,
                                                 const api::SubmitWithPreviewInput& input) override;

  const std::shared_ptr<client::Store>& base_store() const { return base_store_; }

  // From now on submissions and disassemblies are refused with message; reads go on. Only the
  // first message is kept.
  void RefuseWork(const std::string& message);
  bool AcceptingWork() const;

 protected:
  void WriteRawDataStreamEvent(const Context& ctx, const api::AssembleEvent& event);
  // Throws the refusal once RefuseWork was called.
  void CheckAcceptingWork() const;

  mutable std::mutex refusal_mu_;
  std::optional<std::string> refusal_;  // guarded by refusal_mu_

  std::shared_ptr<client::Store> base_store_;  // shared by every operation, only read
};

struct LocalDispatcherConfig {
  size_t StreamSize = 100;   // capacity of each raw-data queue
  size_t ProcessLimit = 20;  // most events worked on at once on the main stream
  // Called after each event's work has ended, whatever the outcome.
  std::function<void(const api::AssembleEvent&)> OnAssembleDone;
  std::shared_ptr<client::EventJournal> Journal;  // absent: events live in memory only
};

using LocalDispatcherOption = std::function<void(LocalDispatcherConfig&)>;
LocalDispatcherOption WithProcessLimit(size_t limit);
LocalDispatcherOption WithEventJournal(std::shared_ptr<client::EventJournal> journal);

class LocalDispatcher final : public Dispatcher {
 public:
  LocalDispatcher(std::shared_ptr<client::Store> base_store, LocalDispatcherConfig config);
  // Finalizes both streams: waits for the events written so far.
  ~LocalDispatcher() override;
  LocalDispatcher(const LocalDispatcher&) = delete;
  LocalDispatcher& operator=(const LocalDispatcher&) = delete;

  // The queue-backlog form of the status.
  api::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override;
  // No more writes from outside; waits until every event written, and every follow-up of those,
  // has been handled.
  void Finalize();
  // Queues every event of the journal, oldest first, and waits until the work is done (follow-ups
  // included); answers the number of events queued. Without a journal: 0.
  int ReplayJournal(const Context& ctx);

 private:
  // Answers true when the event counts as handled: done, or refused for good.
  bool OnReceiveRawData(const api::AssembleEvent& event);
  void Receive(const api::AssembleEvent& event, client::JournaledRawDataStream* journaled);

  LocalDispatcherConfig config_;
  std::shared_ptr<handler::AssemblerHandler> assembler_handler_;
  std::shared_ptr<client::ChannelRawDataStream> main_;
  std::shared_ptr<client::ChannelRawDataStream> serial_;
  std::shared_ptr<client::JournaledRawDataStream> main_journaled_;    // absent without a journal
  std::shared_ptr<client::JournaledRawDataStream> serial_journaled_;  // absent without a journal
};

// The in-process dispatcher over in-memory repositories, no-op streams and the engine's rule
// sets. Each option is a client::StoreOption (applied after the defaults, in order) or a
// LocalDispatcherOption; values of any other type are ignored. Throws, with the message of the
// refusal, for an engine without a search rule set of the group "default" or without a mutation
// rule-set group.
std::pair<std::shared_ptr<LocalDispatcher>, std::shared_ptr<client::Store>> NewInMemoryDispatcher(
    std::shared_ptr<const ozt::Engine> engine, const std::vector<std::any>& options = {});

std::shared_ptr<LocalDispatcher> NewLocalDispatcher(
    std::shared_ptr<client::Store> base_store, const std::vector<LocalDispatcherOption>& options);

// Checks the records and gives each a new meta holding only one shared submit time. Throws a
// plain error for an empty record ID, one holding a colon or a NUL byte, and for an ID named
// twice ("a single request contains the same ID (%v) multiple times").
void PrepareForSubmission(std::vector<plugin_api::Record>& records);

}  // namespace core::dispatcher

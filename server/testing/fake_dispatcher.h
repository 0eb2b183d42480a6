// A small in-memory dispatcher for tests of the server's layers above the resolution core. It
// keeps the core's outward behaviour where the server relies on it: submissions are checked,
// answered at once and assembled later, one at a time, on a task of its own, which writes the
// entity events to the given stream; look-ups miss without error; removing a connection ban
// always fails. Matching is deliberately simple: a submission's records form one entity, joined
// with the entity of any record ID they repeat; a search matches entities holding a record whose
// lastName equals the parameter's, letter case aside, in pages of ten unless asked otherwise.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/client/stream/stream.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"
#include "plugin-api/dispatcher/dispatcher.h"

namespace server::testing {

namespace dispatcher = ::plugin_api::dispatcher;
using platform::context::Context;

// Thread-safe: every member but events_ and worker_ is guarded by mu, which is let go before an
// event is written to the stream. The worker thread is started by the constructor and joined by
// the destructor.
class FakeDispatcher : public dispatcher::Dispatcher {
 public:
  // events receives the entity events of every assembly, written as the core writes them.
  explicit FakeDispatcher(std::shared_ptr<core::client::stream::Stream> events);
  ~FakeDispatcher() override;
  FakeDispatcher(const FakeDispatcher&) = delete;
  FakeDispatcher& operator=(const FakeDispatcher&) = delete;

  dispatcher::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override;
  dispatcher::DisassembleOutput Disassemble(const Context& ctx,
                                            const dispatcher::DisassembleInput& input) override;
  dispatcher::EntityOutput Entity(const Context& ctx,
                                  const dispatcher::EntityInput& input) override;
  dispatcher::EntityOutput EntityByRecord(const Context& ctx,
                                          const dispatcher::EntityByRecordInput& input) override;
  void RemoveConnectionBan(const Context& ctx,
                           const dispatcher::RemoveConnectionBanInput& input) override;
  dispatcher::SearchOutput Search(const Context& ctx,
                                  const dispatcher::SearchInput& input) override;
  dispatcher::SubmitOutput Submit(const Context& ctx, dispatcher::SubmitInput input) override;
  dispatcher::SubmitWithPreviewOutput SubmitWithPreview(
      const Context& ctx, const dispatcher::SubmitWithPreviewInput& input) override;

  // Waits until every queued assembly has finished, or ctx ends; true when all finished.
  bool Drain(const Context& ctx) EXCLUDES(mu);
  // Makes every assembly wait this long first (to hold work in the queue).
  void SetAssemblyDelay(std::chrono::milliseconds delay) EXCLUDES(mu);
  // The records assembled so far.
  int64_t AssembledRecords() EXCLUDES(mu);

  platform::concurrency::Mutex mu;

  // The last inputs received, for tests (which read them holding mu).
  std::optional<dispatcher::SearchInput> last_search GUARDED_BY(mu);
  std::optional<dispatcher::SubmitInput> last_submit GUARDED_BY(mu);
  std::optional<dispatcher::SubmitWithPreviewInput> last_preview GUARDED_BY(mu);
  std::optional<dispatcher::EntityInput> last_entity GUARDED_BY(mu);
  std::optional<dispatcher::EntityByRecordInput> last_entity_by_record GUARDED_BY(mu);
  std::optional<dispatcher::DisassembleInput> last_disassemble GUARDED_BY(mu);

 private:
  void Run() EXCLUDES(mu);
  void Assemble(std::vector<plugin_api::Record> records) EXCLUDES(mu);
  plugin_api::Entity Snapshot(const std::string& id) REQUIRES(mu);
  void CheckRecords(const std::vector<plugin_api::Record>& records);

  std::shared_ptr<core::client::stream::Stream> events_;
  platform::concurrency::CondVar cv_;  // signalled when the queue or busy_ changes, on stop
  std::deque<std::vector<plugin_api::Record>> queue_ GUARDED_BY(mu);  // waiting, at most 100
  bool busy_ GUARDED_BY(mu) = false;                                  // the worker is assembling
  bool stopping_ GUARDED_BY(mu) = false;
  std::chrono::milliseconds delay_ GUARDED_BY(mu){0};
  int64_t assembled_records_ GUARDED_BY(mu) = 0;
  int64_t next_entity_ GUARDED_BY(mu) = 1;
  // entity ID -> records
  std::map<std::string, std::vector<plugin_api::Record>> entities_ GUARDED_BY(mu);
  std::map<std::string, std::string> entity_of_record_ GUARDED_BY(mu);  // record ID -> entity ID
  std::thread worker_;
};

}  // namespace server::testing

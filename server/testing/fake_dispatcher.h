// A small in-memory dispatcher for tests of the server's layers above the resolution core. It
// keeps the core's outward behaviour where the server relies on it: submissions are checked,
// answered at once and assembled later, one at a time, on a task of its own, which writes the
// entity events to the given stream; look-ups miss without error; removing a connection ban
// always fails. Matching is deliberately simple: a submission's records form one entity, joined
// with the entity of any record ID they repeat; a search matches entities holding a record whose
// lastName equals the parameter's, letter case aside, in pages of ten unless asked otherwise.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/pkg/client/stream/stream.h"
#include "plugin-api/dispatcher/dispatcher.h"

namespace server::testing {

namespace dispatcher = ::plugin_api::dispatcher;
using platform::context::Context;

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
  dispatcher::SubmitOutput Submit(const Context& ctx,
                                  const dispatcher::SubmitInput& input) override;
  dispatcher::SubmitWithPreviewOutput SubmitWithPreview(
      const Context& ctx, const dispatcher::SubmitWithPreviewInput& input) override;

  // Waits until every queued assembly has finished, or ctx ends; true when all finished.
  bool Drain(const Context& ctx);
  // Makes every assembly wait this long first (to hold work in the queue).
  void SetAssemblyDelay(std::chrono::milliseconds delay);

  // The last inputs received, for tests.
  std::optional<dispatcher::SearchInput> last_search;
  std::optional<dispatcher::SubmitInput> last_submit;
  std::optional<dispatcher::SubmitWithPreviewInput> last_preview;
  std::optional<dispatcher::EntityInput> last_entity;
  std::optional<dispatcher::EntityByRecordInput> last_entity_by_record;
  std::optional<dispatcher::DisassembleInput> last_disassemble;
  int64_t assembled_records = 0;  // guarded by mu

  std::mutex mu;  // guards everything of this object

 private:
  void Run();
  void Assemble(std::vector<plugin_api::Record> records);
  plugin_api::Entity Snapshot(const std::string& id);
  void CheckRecords(const std::vector<plugin_api::Record>& records);

  std::shared_ptr<core::client::stream::Stream> events_;
  std::condition_variable cv_;
  std::deque<std::vector<plugin_api::Record>> queue_;  // waiting submissions, at most 100
  bool busy_ = false;
  bool stopping_ = false;
  std::chrono::milliseconds delay_{0};
  int64_t next_entity_ = 1;
  std::map<std::string, std::vector<plugin_api::Record>> entities_;  // entity ID -> records
  std::map<std::string, std::string> entity_of_record_;              // record ID -> entity ID
  std::thread worker_;
};

}  // namespace server::testing

/*
 * Queues batches of records and assembles them on one worker thread into in-memory entities, which
 * the look-ups read. Submit checks a batch and queues it; Run takes batches in order and hands
 * each to Assemble, which updates the entity maps under mu and writes the resulting event after
 * letting go of it. Callers and worker wait for each other on cv_. A look-up sees a batch only
 * once it is assembled, so a test calls Drain between submitting and reading.
 */
#include "server/testing/fake_dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "core/pkg/api/entity_event.h"
#include "platform/errors/errors.h"
#include "plugin-api/record_id.h"

namespace server::testing {
namespace {

using platform::concurrency::MutexLock;
using platform::errors::Error;

constexpr size_t kQueueLimit = 100;

std::string Lower(std::string s) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// worker_ is declared last in the class, so mu, cv_ and the queue exist before Run starts using
// them.
FakeDispatcher::FakeDispatcher(std::shared_ptr<core::client::stream::Stream> events)
    : events_(std::move(events)), worker_([this] { Run(); }) {}

// Batches still queued are dropped, since Run looks at stopping_ before taking the next one; the
// join waits out a batch already taken, its delay included.
FakeDispatcher::~FakeDispatcher() {
  {
    MutexLock lock(mu);
    stopping_ = true;
  }
  cv_.SignalAll();
  worker_.join();
}

void FakeDispatcher::SetAssemblyDelay(std::chrono::milliseconds delay) {
  MutexLock lock(mu);
  delay_ = delay;
}

void FakeDispatcher::CheckRecords(const std::vector<plugin_api::Record>& records) {
  std::set<std::string> seen;
  for (const auto& r : records) {
    plugin_api::ValidateRecordID(r.ID);
    // Only repeats within one batch are refused; an ID repeated in a later batch is how that batch
    // joins an existing entity.
    if (!seen.insert(r.ID).second) {
      throw Error(fmt::format("a single request contains the same ID ({}) multiple times", r.ID));
    }
  }
}

dispatcher::SubmitOutput FakeDispatcher::Submit(const Context& ctx, dispatcher::SubmitInput input) {
  CheckRecords(input.Records);
  MutexLock lock(mu);
  // Recorded before the wait for room, so a submission that then fails on its context still shows
  // up here.
  last_submit = input;
  while (queue_.size() >= kQueueLimit) {
    // Waiting in steps of 10 ms lets an ended context be noticed even when nothing signals. The
    // context is consulted only while the queue is full.
    if (!cv_.WaitFor(mu, std::chrono::milliseconds(10))) {
      if (auto err = ctx.Err()) {
        throw platform::errors::Wrapf(
            *err, "submit failed writing records into the raw data stream {}", err->Text());
      }
    }
  }
  queue_.push_back(input.Records);
  cv_.SignalAll();
  return {static_cast<int64_t>(input.Records.size())};
}

dispatcher::SubmitWithPreviewOutput FakeDispatcher::SubmitWithPreview(
    const Context& ctx, const dispatcher::SubmitWithPreviewInput& input) {
  CheckRecords(input.Records);
  dispatcher::SubmitWithPreviewOutput out;
  plugin_api::Entity preview;
  preview.ID = "preview";
  preview.Records = input.Records;
  out.Entities.push_back(std::move(preview));
  {
    // The lock ends with this block because Submit takes mu itself.
    MutexLock lock(mu);
    last_preview = input;
  }
  // A dry run stops at the preview: nothing is queued and last_submit keeps its old value.
  if (!input.DryRun.value_or(false)) Submit(ctx, {input.Records});
  return out;
}

void FakeDispatcher::Run() {
  MutexLock lock(mu);
  while (true) {
    while (!stopping_ && queue_.empty()) cv_.Wait(mu);
    if (stopping_) return;
    std::vector<plugin_api::Record> records = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same hold of mu as the pop, so Drain cannot find the queue empty and busy_
    // false while this batch is still to be assembled.
    busy_ = true;
    cv_.SignalAll();
    // Copied while mu is held; a later SetAssemblyDelay applies from the next batch on.
    auto delay = delay_;
    // Sleeping without mu keeps submissions and look-ups going, and Assemble locks mu itself.
    lock.Unlock();
    std::this_thread::sleep_for(delay);
    Assemble(std::move(records));
    lock.Lock();
    busy_ = false;
    cv_.SignalAll();
  }
}

void FakeDispatcher::Assemble(std::vector<plugin_api::Record> records) {
  std::vector<std::shared_ptr<const core::api::EntityEvent>> events;
  {
    MutexLock lock(mu);
    std::string target;
    for (const auto& r : records) {
      // When records of the batch belong to different entities, the last known one in batch order
      // decides the target.
      auto it = entity_of_record_.find(r.ID);
      if (it != entity_of_record_.end()) target = it->second;
    }
    bool created = target.empty();
    if (created) target = fmt::format("entity-{}", next_entity_++);
    auto& held = entities_[target];
    for (auto& r : records) {
      // A known record is overwritten in place, so it keeps its position and the edges built by
      // Snapshot keep their order.
      auto same = std::find_if(held.begin(), held.end(),
                               [&](const plugin_api::Record& h) { return h.ID == r.ID; });
      if (same != held.end()) {
        *same = r;
      } else {
        held.push_back(r);
      }
      entity_of_record_[r.ID] = target;
    }
    // Counts records processed, not distinct ones: submitting the same record twice adds 2.
    assembled_records_ += static_cast<int64_t>(records.size());
    core::api::EntityInfo info{
        .ID = target, .RecordIDs = {}, .ObsoleteRecordIDs = {}, .Insights = nullptr};
    // The event lists every record of the entity, not just those of this batch.
    for (const auto& r : held) info.RecordIDs.push_back(r.ID);
    events.push_back(std::make_shared<core::api::EntityEvent>(
        created ? core::api::NewCreateEntityEvent(info) : core::api::NewUpdateEntityEvent(info)));
  }
  // As the core does: every event of one assembly within one 30 s deadline.
  auto [ctx, cancel] =
      platform::context::WithTimeout(Context::Background(), std::chrono::seconds(30));
  try {
    for (const auto& e : events) events_->Write(ctx, e);
    events_->Flush(ctx);
  } catch (const Error&) {
    // The core would log and carry on; the records stay assembled.
  }
}

bool FakeDispatcher::Drain(const Context& ctx) {
  MutexLock lock(mu);
  // Both conditions are needed, as the batch being assembled has already left the queue.
  while (!queue_.empty() || busy_) {
    if (ctx.Done()) return false;
    cv_.WaitFor(mu, std::chrono::milliseconds(10));
  }
  return true;
}

int64_t FakeDispatcher::AssembledRecords() {
  MutexLock lock(mu);
  return assembled_records_;
}

// Builds the entity from its stored records, chaining neighbours: records a, b, c give the edges
// a:b:STATIC and b:c:STATIC, a single record none. The id must exist, as at() throws otherwise;
// both look-ups and Search make sure of that.
plugin_api::Entity FakeDispatcher::Snapshot(const std::string& id) {
  plugin_api::Entity e;
  e.ID = id;
  e.Records = entities_.at(id);
  for (size_t i = 1; i < e.Records.size(); ++i) {
    e.Edges.push_back(fmt::format("{}:{}:STATIC", e.Records[i - 1].ID, e.Records[i].ID));
  }
  e.Score = 1;
  e.Consistency = 1;
  return e;
}

dispatcher::EntityOutput FakeDispatcher::Entity(const Context&,
                                                const dispatcher::EntityInput& input) {
  MutexLock lock(mu);
  last_entity = input;
  if (!entities_.contains(input.ID)) return {};
  return {Snapshot(input.ID)};
}

dispatcher::EntityOutput FakeDispatcher::EntityByRecord(
    const Context&, const dispatcher::EntityByRecordInput& input) {
  plugin_api::ValidateRecordReference(input.ID);
  MutexLock lock(mu);
  last_entity_by_record = input;
  // The map is keyed by bare record IDs, so the reference is parsed down to its ID first.
  auto it = entity_of_record_.find(plugin_api::ParseRecordID(input.ID).ID);
  if (it == entity_of_record_.end()) return {};
  return {Snapshot(it->second)};
}

dispatcher::SearchOutput FakeDispatcher::Search(const Context&,
                                                const dispatcher::SearchInput& input) {
  MutexLock lock(mu);
  last_search = input;
  std::string last_name;
  if (input.Parameters && input.Parameters->contains("lastName")) {
    last_name = Lower((*input.Parameters)["lastName"].get<std::string>());
  }
  // Pages count from 1; ten entities per page unless asked otherwise.
  const int64_t size = std::max<int64_t>(1, input.PageSize.value_or(10));
  // Page 3 with size 10 skips 20 hits; a page or size below 1 counts as 1.
  const int64_t skip = (std::max<int64_t>(1, input.Page.value_or(1)) - 1) * size;
  dispatcher::SearchOutput out;
  for (const auto& [id, records] : entities_) {
    // Without a lastName parameter, or with an empty one, nothing matches.
    bool hit = std::any_of(records.begin(), records.end(), [&](const plugin_api::Record& r) {
      return !last_name.empty() && r.Data.contains("lastName") &&
             Lower(r.Data["lastName"].get<std::string>()) == last_name;
    });
    if (!hit) continue;
    // TotalCount is still the zero-based index of this hit here. It goes on counting past the
    // page, so the output reports all matches.
    if (out.TotalCount >= skip && out.TotalCount < skip + size)
      out.Entities.push_back(Snapshot(id));
    ++out.TotalCount;
  }
  return out;
}

dispatcher::DisassembleOutput FakeDispatcher::Disassemble(
    const Context&, const dispatcher::DisassembleInput& input) {
  if (input.RecordIDs.empty() && input.Edges.empty()) {
    throw Error("at least one value for the attributes recordIDs or edges is required");
  }
  MutexLock lock(mu);
  last_disassemble = input;
  // Only the input is recorded; the stored entities stay as they are.
  return {true};
}

void FakeDispatcher::RemoveConnectionBan(const Context&,
                                         const dispatcher::RemoveConnectionBanInput&) {
  throw Error("unable to remove connection ban due to missing dependency");
}

dispatcher::AssemblyStatusOutput FakeDispatcher::AssemblyStatus(const Context&) {
  MutexLock lock(mu);
  dispatcher::AssemblyStatusOutput out;
  if (!queue_.empty()) out.State = dispatcher::AssemblyState::kInProgress;
  return out;
}

}  // namespace server::testing

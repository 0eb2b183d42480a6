// The record cap of the persistent mode: this instance, together with the records that other
// instances hold, keeps at most `limit` records.
//
// CappingDispatcher wraps the core's dispatcher. A submission (or a preview that is not a dry
// run) reserves room for its new records before it is passed on: a record whose ID is already
// stored only becomes a new version of it and takes no room, and an ID named twice counts once.
// It is refused whole when count + other + n would exceed the limit; a failed submission gives
// its room back. The count is the stored record rows at start, plus the new records of every
// granted submission. The stored rows are counted again after a disassembly is passed on and
// again once the core has carried it out (it is queued first, and its records are gone only
// then); the records of granted submissions that the store does not hold yet stay counted on top
// of them, so a recount never opens room that queued records will take. Every other operation
// passes through unchanged. All arithmetic is in 64 bits (the check in 128), so no sum overflows
// whatever `other` is.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "plugin-api/dispatcher/dispatcher.h"
#include "plugin-api/dispatcher/event.h"
#include "server/internal/embedded/recordrepo.h"

namespace server::cmd::local {

using platform::context::Context;

inline constexpr int64_t kRecordCapacityLimit = 100000;

// What the cap reads of the stored records.
class StoredRecords {
 public:
  virtual ~StoredRecords() = default;
  // The number of stored record rows, one per record ID.
  virtual int64_t Count(const Context& ctx) = 0;
  // Those of ids that have a stored row.
  virtual std::vector<std::string> Stored(const Context& ctx,
                                          const std::vector<std::string>& ids) = 0;
};

// The stored records of the persistent record repository.
std::shared_ptr<StoredRecords> StoredRecordsOf(
    std::shared_ptr<server::internal::embedded::RecordRepo> repo);

class CappingDispatcher : public plugin_api::dispatcher::Dispatcher {
 public:
  // Counts the stored records; fails with "seed record count: {}".
  CappingDispatcher(std::shared_ptr<plugin_api::dispatcher::Dispatcher> inner,
                    std::shared_ptr<StoredRecords> stored, int64_t other, int64_t limit);

  plugin_api::dispatcher::AssemblyStatusOutput AssemblyStatus(const Context& ctx) override;
  plugin_api::dispatcher::DisassembleOutput Disassemble(
      const Context& ctx, const plugin_api::dispatcher::DisassembleInput& input) override;
  plugin_api::dispatcher::EntityOutput Entity(
      const Context& ctx, const plugin_api::dispatcher::EntityInput& input) override;
  plugin_api::dispatcher::EntityOutput EntityByRecord(
      const Context& ctx, const plugin_api::dispatcher::EntityByRecordInput& input) override;
  void RemoveConnectionBan(const Context& ctx,
                           const plugin_api::dispatcher::RemoveConnectionBanInput& input) override;
  plugin_api::dispatcher::SearchOutput Search(
      const Context& ctx, const plugin_api::dispatcher::SearchInput& input) override;
  plugin_api::dispatcher::SubmitOutput Submit(const Context& ctx,
                                              plugin_api::dispatcher::SubmitInput input) override;
  plugin_api::dispatcher::SubmitWithPreviewOutput SubmitWithPreview(
      const Context& ctx, const plugin_api::dispatcher::SubmitWithPreviewInput& input) override;

  // To be called by the core after its work on an event has ended, whatever the outcome: the
  // records of an assembled event no longer count as granted but not stored yet (they are stored
  // rows now, or took no room); when the event is a disassembly passed on by this cap, the stored
  // records are counted again.
  void AssemblyDone(const plugin_api::dispatcher::AssembleEvent& event);

 private:
  // The IDs of records that take a new row: not stored yet, each once. When the store cannot be
  // asked, every ID counts (the cap errs on the side of less room).
  std::vector<std::string> NewIDs(const Context& ctx,
                                  const std::vector<plugin_api::Record>& records);
  // Fails with "record capacity limit reached: %d of %d records used across all instances,
  // cannot add %d more" and changes nothing, or counts the records of ids as reserved.
  void Reserve(const std::vector<std::string>& ids);
  void Release(const std::vector<std::string>& ids);
  void Reconcile(int64_t reserved, int64_t actual);
  // Sets count_ to the stored rows plus the reserved records not stored yet; on a failure of the
  // store keeps count_.
  void Recount(const Context& ctx);

  std::shared_ptr<plugin_api::dispatcher::Dispatcher> inner_;
  std::shared_ptr<StoredRecords> stored_;
  const int64_t other_;  // records held by other instances
  const int64_t limit_;
  // Held for one update only, never while inner_ or stored_ is called.
  platform::concurrency::Mutex mu_;
  int64_t count_ GUARDED_BY(mu_) = 0;
  // The reserved record IDs, with their number of reservations, that no recount has found stored
  // yet.
  std::unordered_map<std::string, int64_t> unseen_ GUARDED_BY(mu_);
  int64_t unseen_total_ GUARDED_BY(mu_) = 0;  // sum over unseen_
  uint64_t recounts_started_ GUARDED_BY(mu_) = 0;
  uint64_t recount_applied_ GUARDED_BY(mu_) = 0;  // the latest started recount that set count_
  // The disassemblies passed on whose work the core has not finished yet.
  std::vector<plugin_api::dispatcher::DisassembleInput> queued_disassemblies_ GUARDED_BY(mu_);
};

// The cap over the persistent record repository.
std::shared_ptr<CappingDispatcher> NewCappingDispatcher(
    std::shared_ptr<plugin_api::dispatcher::Dispatcher> inner,
    std::shared_ptr<server::internal::embedded::RecordRepo> repo, int64_t other, int64_t limit);

}  // namespace server::cmd::local

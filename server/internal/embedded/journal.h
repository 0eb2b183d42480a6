// The event journal of the persistent store: one entry per queued event under "journal/" + a
// sequence number of 20 decimal digits (so that byte order is append order), holding the event's
// JSON form.
//
// An append is one write, on stable storage before it returns, whatever the store's
// flush_every_write: the log is flushed after the write (Store::SyncLog), so that other writes
// need not wait for the flush, and appends made at the same time share it. When the append's
// context carries a DeferredFlush (platform/context/deferred_flush.h), the flush is added there
// instead, once for all the appends of that context, and the entry is on stable storage once
// that flush has run: the appends of one request share one flush before it is answered. A removal
// is one write flushed as the store says: one lost to a crash of the machine only makes the event
// run again; with the store's retirement (store.h) it is handed to the retirement, which writes it
// in a later batch. The sequence continues after the highest stored entry. Entries that cannot be
// read back are logged and dropped by Entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/pkg/client/eventjournal.h"
#include "server/internal/embedded/store.h"

namespace server::internal::embedded {

using platform::context::Context;

class EventJournal : public core::client::EventJournal {
 public:
  // Reads the highest stored sequence number.
  explicit EventJournal(std::shared_ptr<Store> store);

  std::string Append(const Context& ctx,
                     const plugin_api::dispatcher::AssembleEvent& event) override;
  void Remove(const Context& ctx, const std::string& key) override;
  std::vector<std::pair<std::string, plugin_api::dispatcher::AssembleEvent>> Entries(
      const Context& ctx) override;

 private:
  std::shared_ptr<Store> store_;
  std::atomic<uint64_t> next_;  // the sequence number of the next append
};

std::shared_ptr<EventJournal> NewEventJournal(std::shared_ptr<Store> store);

}  // namespace server::internal::embedded

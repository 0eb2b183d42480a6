#include "server/internal/embedded/journal.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/context/deferred_flush.h"
#include "platform/log/log.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"

namespace server::internal::embedded {
namespace {

using plugin_api::dispatcher::AssembleEvent;

std::string JournalKey(uint64_t sequence) {
  return fmt::format("{}{:020d}", kJournalPrefix, sequence);
}

// The sequence number of a stored key, or nullopt for a key of another form.
std::optional<uint64_t> SequenceOf(std::string_view key) {
  if (!key.starts_with(kJournalPrefix)) return std::nullopt;
  std::string_view digits = key.substr(kJournalPrefix.size());
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

EventJournal::EventJournal(std::shared_ptr<Store> store) : store_(std::move(store)), next_(0) {
  uint64_t next = 0;
  ReadSnapshot(*store_, [&](Txn& txn) {
    txn.ForEachKey(kJournalPrefix, [&](std::string_view key) {
      if (std::optional<uint64_t> sequence = SequenceOf(key)) next = std::max(next, *sequence + 1);
    });
  });
  next_.store(next);
}

std::string EventJournal::Append(const Context& ctx, const AssembleEvent& event) {
  std::string value = plugin_api::dispatcher::MarshalAssembleEvent(event);
  std::string key = JournalKey(next_.fetch_add(1));
  // Written, then flushed apart from the write: a flush inside the write would hold up every
  // write queued behind it (the assembly's rows among them) until the disk answers, while a flush
  // of its own lets them go on and is shared by the appends that arrive meanwhile.
  WriteBatch(*store_, [&](Txn& txn) { txn.Put(key, value); });
  if (std::shared_ptr<platform::context::DeferredFlush> deferred =
          platform::context::DeferredFlushOf(ctx)) {
    // The request's other appends share the flush, which runs before the request is answered.
    deferred->Add(store_.get(), [store = store_] { store->SyncLog(); });
  } else {
    store_->SyncLog();
  }
  return key;
}

void EventJournal::Remove(const Context&, const std::string& key) {
  if (Retirement* retirement = store_->retirement()) {
    retirement->RetireEntry(key);
    return;
  }
  WriteBatch(*store_, [&](Txn& txn) { txn.Delete(key); });
}

std::vector<std::pair<std::string, AssembleEvent>> EventJournal::Entries(const Context&) {
  std::vector<std::pair<std::string, std::string>> stored;
  ReadSnapshot(*store_, [&](Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey(kJournalPrefix, [&](std::string_view key) { keys.emplace_back(key); });
    for (std::string& key : keys) {
      if (std::optional<std::string> value = txn.Get(key)) {
        stored.emplace_back(std::move(key), std::move(*value));
      }
    }
  });
  std::vector<std::pair<std::string, AssembleEvent>> entries;
  for (auto& [key, value] : stored) {
    try {
      entries.emplace_back(key, plugin_api::dispatcher::ReadAssembleEvent(value));
    } catch (const platform::errors::Error& err) {
      platform::log::Error()
          .Field("journalKey", key)
          .Err(err)
          .Msg("could not read a journaled event: dropped it");
      Remove(Context::Background(), key);
    }
  }
  return entries;
}

std::shared_ptr<EventJournal> NewEventJournal(std::shared_ptr<Store> store) {
  return std::make_shared<EventJournal>(std::move(store));
}

}  // namespace server::internal::embedded

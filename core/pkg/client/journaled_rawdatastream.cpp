/*
 * Ties each queued event to its journal entry until the work on it ends. Write appends to the
 * journal and Requeue brings a key it already has; both go through Queue, which notes the key
 * under the payload pointer before handing the event to the channel. Done looks the key up by the
 * same pointer and settles the journal entry. Journal and channel calls run outside mu_, which
 * guards only the key table.
 */
#include "core/pkg/client/journaled_rawdatastream.h"

#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace core::client {

using plugin_api::dispatcher::AssembleEvent;

void JournaledRawDataStream::Write(const Context& ctx, const AssembleEvent& event) {
  // Append runs first, as an argument: if it throws, nothing is noted or queued.
  Queue(ctx, journal_->Append(ctx, event), event);
}

void JournaledRawDataStream::Requeue(const Context& ctx, const std::string& key,
                                     const AssembleEvent& event) {
  Queue(ctx, key, event);
}

void JournaledRawDataStream::Queue(const Context& ctx, const std::string& key,
                                   const AssembleEvent& event) {
  const void* id = event.Payload.get();
  std::unordered_multimap<const void*, std::string>::iterator entry;
  {
    // Known before the channel has it: a worker may end the event before Write returns.
    platform::concurrency::MutexLock lock(mu_);
    entry = keys_.emplace(id, key);
  }
  try {
    channel_->Write(ctx, event);
  } catch (...) {
    {
      platform::concurrency::MutexLock lock(mu_);
      keys_.erase(entry);
    }
    // An Error from Remove is only logged, so the caller still gets the channel's own failure from
    // the rethrow below.
    try {
      journal_->Remove(ctx, key);
    } catch (const platform::errors::Error& err) {
      platform::log::Warn()
          .Err(err)
          .Field("journalKey", key)
          .Msg("could not remove an event that was not queued from the journal");
    }
    throw;
  }
}

void JournaledRawDataStream::Done(const AssembleEvent& event, bool handled) {
  std::string key;
  {
    platform::concurrency::MutexLock lock(mu_);
    auto it = keys_.find(event.Payload.get());
    if (it == keys_.end()) return;
    key = std::move(it->second);
    // Takes one entry per call: a payload queued twice needs two calls of Done.
    keys_.erase(it);
  }
  if (!handled) {
    platform::log::Warn()
        .Field("journalKey", key)
        .Msg("kept an unfinished event in the journal: it runs again at the next start");
    return;
  }
  try {
    journal_->Remove(Context::Background(), key);
  } catch (const platform::errors::Error& err) {
    // Left in the journal, the event runs again at the next start, as a re-submission would.
    platform::log::Warn()
        .Err(err)
        .Field("journalKey", key)
        .Msg("could not remove a finished event from the journal");
  }
}

}  // namespace core::client

// A raw-data stream whose events are kept in an event journal while they are queued or worked on.
//
// Write appends the event to the journal (on stable storage when Write returns, or when the
// context's DeferredFlush has run: see EventJournal::Append) and then queues it on the channel;
// Requeue queues an event the journal holds already. When the worker has ended an event, Done
// removes its entry, or keeps it for the next start when the work was given up. Events are told
// apart by their payload, which copies of one event share. Safe for concurrent calls.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "core/pkg/client/channel_rawdatastream.h"
#include "core/pkg/client/eventjournal.h"
#include "platform/concurrency/mutex.h"
#include "platform/concurrency/thread_annotations.h"

namespace core::client {

class JournaledRawDataStream final : public RawDataStream {
 public:
  JournaledRawDataStream(std::shared_ptr<EventJournal> journal,
                         std::shared_ptr<ChannelRawDataStream> channel)
      : journal_(std::move(journal)), channel_(std::move(channel)) {}

  void Flush(const Context&) override {}
  // A failure to queue removes the entry again and is rethrown.
  void Write(const Context& ctx, const plugin_api::dispatcher::AssembleEvent& event) override;
  void Requeue(const Context& ctx, const std::string& key,
               const plugin_api::dispatcher::AssembleEvent& event);
  // The worker has ended event: its entry is removed when handled, kept otherwise.
  void Done(const plugin_api::dispatcher::AssembleEvent& event, bool handled);
  std::optional<size_t> Backlog() const override { return channel_->Backlog(); }
  void Finalize() override { channel_->Finalize(); }

  ChannelRawDataStream& channel() const { return *channel_; }

 private:
  void Queue(const Context& ctx, const std::string& key,
             const plugin_api::dispatcher::AssembleEvent& event);

  std::shared_ptr<EventJournal> journal_;
  std::shared_ptr<ChannelRawDataStream> channel_;
  platform::concurrency::Mutex mu_;
  // The journal keys of the events queued or worked on, by payload.
  std::unordered_multimap<const void*, std::string> keys_ GUARDED_BY(mu_);
};

}  // namespace core::client

// The durable record of queued work: an event is appended before it is queued (and before the
// submission that made it is answered) and removed once its work is done, so that what a killed
// process had queued is found and done at the next start.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"

namespace core::client {

using platform::context::Context;

class EventJournal {
 public:
  virtual ~EventJournal() = default;
  // Stores event and answers its key; the entry is on stable storage when this returns, or, when
  // ctx carries a DeferredFlush (platform/context/deferred_flush.h), once that has run. Keys grow
  // in the order of the appends.
  virtual std::string Append(const Context& ctx,
                             const plugin_api::dispatcher::AssembleEvent& event) = 0;
  // Drops the entry under key (none is no error).
  virtual void Remove(const Context& ctx, const std::string& key) = 0;
  // Every stored entry, oldest first, with its key.
  virtual std::vector<std::pair<std::string, plugin_api::dispatcher::AssembleEvent>> Entries(
      const Context& ctx) = 0;
};

}  // namespace core::client

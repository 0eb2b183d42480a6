// The queue of work for the assembly worker.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"

namespace core::client {

using platform::context::Context;

// A stream either works its events off in this process (the in-process queues), and then knows
// its backlog and can be drained, or hands them on to something outside it, which answers the
// backlog as unknown and has nothing to drain.
class RawDataStream {
 public:
  virtual ~RawDataStream() = default;
  // Delivers buffered events.
  virtual void Flush(const Context& ctx) = 0;
  // Queues one event for asynchronous processing.
  virtual void Write(const Context& ctx, const plugin_api::dispatcher::AssembleEvent& event) = 0;
  // Events written and not yet finished (waiting or being worked on); absent when the stream
  // hands its events on and cannot tell.
  virtual std::optional<size_t> Backlog() const { return std::nullopt; }
  // Refuses writes from outside and waits until every event written so far, and every follow-up
  // written while working them off, is finished.
  virtual void Finalize() {}
};

}  // namespace core::client

// The queue of work for the assembly worker.
#pragma once

#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"

namespace core::client {

using platform::context::Context;

class RawDataStream {
 public:
  virtual ~RawDataStream() = default;
  // Delivers buffered events.
  virtual void Flush(const Context& ctx) = 0;
  // Queues one event for asynchronous processing.
  virtual void Write(const Context& ctx, const plugin_api::dispatcher::AssembleEvent& event) = 0;
};

}  // namespace core::client

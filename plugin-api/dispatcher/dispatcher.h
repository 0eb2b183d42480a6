// The operations of the API. Every operation takes the caller's context (deadline and
// cancellation) first and returns its output, or throws an Error (then there is no output).
// Implementations are safe for concurrent calls.
#pragma once

#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"
#include "plugin-api/dispatcher/types.h"

namespace plugin_api::dispatcher {

using platform::context::Context;

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;

  virtual AssemblyStatusOutput AssemblyStatus(const Context& ctx) = 0;
  virtual DisassembleOutput Disassemble(const Context& ctx, const DisassembleInput& input) = 0;
  virtual EntityOutput Entity(const Context& ctx, const EntityInput& input) = 0;
  virtual EntityOutput EntityByRecord(const Context& ctx, const EntityByRecordInput& input) = 0;
  virtual void RemoveConnectionBan(const Context& ctx, const RemoveConnectionBanInput& input) = 0;
  virtual SearchOutput Search(const Context& ctx, const SearchInput& input) = 0;
  // The records are taken by value: a caller done with them moves them in.
  virtual SubmitOutput Submit(const Context& ctx, SubmitInput input) = 0;
  virtual SubmitWithPreviewOutput SubmitWithPreview(const Context& ctx,
                                                    const SubmitWithPreviewInput& input) = 0;
};

}  // namespace plugin_api::dispatcher

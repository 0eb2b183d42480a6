// The assembler handler: runs the assembly or disassembly of queued events and decides what a
// failure means.
//
// Every batch runs under a fresh per-operation store derived from the base store. A run that meets
// an entity locked by another run is repeated (at most maxLockConstraintErrors more times, waiting
// a random time below min(50 × n, 1000) ms before repeat n). Nothing escapes a run but an Error: a
// fault of any kind becomes e.Panic "recovering from panic: %v, stack: %v". A permanent error goes
// to the dead-letter stream and counts as handled; any other error is returned so that the worker
// tries again. Failures are logged with the batch's record IDs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/pkg/client/store.h"
#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"

namespace core::handler {

using platform::context::Context;

// "KINESIS", "SQS", or empty for in-process work.
using AssembleInvocationSource = std::string;

struct AssembleInvocationRecord {
  std::string PlanKey;  // where the run files its execution plan; the same for every attempt
  plugin_api::dispatcher::AssembleEvent AssembleEvent;
  AssembleInvocationSource Source;
};

struct AssembleInvocationEvent {
  std::vector<AssembleInvocationRecord> Records;
  // The first record's source; empty without records.
  AssembleInvocationSource Source() const;
};

struct BatchItemFailure {
  std::string ItemIdentifier;
};

struct AssembleInvocationResponse {
  std::vector<BatchItemFailure> BatchItemFailures;
};

// Reads one invocation record: {"kinesis": {"data" (Base64), "partitionKey", "sequenceNumber"}}
// or {"messageId", "body"}; the body is read as an event. Throws the plain "invalid type for
// provided record" for anything else and the event reader's errors.
AssembleInvocationRecord ReadAssembleInvocationRecord(std::string_view text);
// {"Records": [{"PlanKey", "AssembleEvent", "Source"}, ...]}.
void WriteAssembleInvocationEvent(platform::json::Writer& w, const AssembleInvocationEvent& event);

class AssemblerHandler {
 public:
  explicit AssemblerHandler(std::shared_ptr<const client::Store> base_store);

  // Runs the batch; see the header comment. Never throws anything but an Error.
  std::optional<AssembleInvocationResponse> Handle(const Context& ctx,
                                                   const AssembleInvocationEvent& event) const;

 private:
  void HandleAssemblyRequest(const Context& ctx, const AssembleInvocationEvent& event) const;
  void MigrateToSerialAssembly(const Context& ctx, const AssembleInvocationEvent& event) const;

  std::shared_ptr<const client::Store> base_store_;  // shared, only read
};

// Sets up the process-wide logger once, then builds the handler. Throws when the dead-letter
// stream the environment asks for is not available.
std::shared_ptr<AssemblerHandler> NewAssemblerHandler(
    std::shared_ptr<const client::Store> base_store);

// After an event was given up: releases every entity lock that the plan stored under the event's
// plan key still holds and deletes that plan, so that nothing stays locked by work that will
// never run again. Failures are logged, never thrown.
void ReleaseAbandonedPlan(const Context& ctx, const client::Store& base_store,
                          const AssembleInvocationRecord& record);

// The storage key of the plan of an event of that type under the plan key.
std::string PlanStorageKey(const plugin_api::dispatcher::AssembleEvent& event,
                           const std::string& plan_key);

}  // namespace core::handler

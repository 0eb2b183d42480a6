// The assembler handler: runs the assembly or disassembly of queued events and decides what a
// failure means.
//
// Every batch runs under a fresh per-operation store derived from the base store. A run whose
// attempt meets an entity locked by another run (the outcome kLockConflict, a value) is repeated
// (at most max_lock_conflicts more times, waiting a random time below min(50 × n, 1000) ms before
// repeat n). Nothing escapes a run but an Error: a fault of any kind becomes e.Panic
// "recovering from panic: {}, stack: {}". A permanent error goes to the dead-letter stream and
// counts as handled; any other error is returned so that the worker tries again. Failures are
// logged with the batch's record IDs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/preindex/preindex.h"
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

// What the program configures the handler with; the defaults are those of a program that sets
// nothing.
struct AssemblerHandlerConfig {
  // Lock conflicts a batch is repeated for before it is given up.
  int max_lock_conflicts = 30;
  // A failed batch from an SQS queue is answered with the failure of each of its items instead
  // of with the error.
  bool partial_batch_response = false;
};

// The configuration that the program's settings ask for, given as the values of the environment
// variables SERIAL_RAW_DATA_STREAM_PROVIDER and PARTIAL_BATCH_RESPONSE (null: not set). A serial
// raw-data stream provider (set, not empty, not "NONE") lowers the lock conflicts to 2; "TRUE"
// asks for partial batch responses.
AssemblerHandlerConfig AssemblerHandlerConfigFromSettings(
    const char* serial_raw_data_stream_provider, const char* partial_batch_response);

// What the worker knows of a batch of one event beyond the event itself, handed to its runs on
// their stores (client::Store::preindexed and fresh_plan_key).
struct EventAids {
  // The indexes of the event's records made before it was queued; null: none.
  std::shared_ptr<const preindex::Indexes> preindexed;
  // The storage key of the event's plan key when that key was made just now: the first run
  // skips looking for a stored plan under it (a repeat after a lock conflict looks). Empty:
  // every run looks.
  std::string fresh_plan_key;
};

class AssemblerHandler {
 public:
  AssemblerHandler(std::shared_ptr<const client::Store> base_store, AssemblerHandlerConfig config);

  // Runs the batch; see the header comment. Never throws anything but an Error.
  std::optional<AssembleInvocationResponse> Handle(const Context& ctx,
                                                   const AssembleInvocationEvent& event,
                                                   const EventAids& aids = {}) const;

 private:
  std::optional<AssembleInvocationResponse> HandleBatch(const Context& ctx,
                                                        const AssembleInvocationEvent& event,
                                                        EventAids aids) const;
  void MigrateToSerialAssembly(const Context& ctx, const AssembleInvocationEvent& event) const;
  std::optional<AssembleInvocationResponse> CreateResponse(
      const AssembleInvocationEvent& event,
      const std::optional<platform::errors::Error>& err) const;

  std::shared_ptr<const client::Store> base_store_;  // shared, only read
  AssemblerHandlerConfig config_;
};

// Builds the handler. Throws when the dead-letter stream the environment asks for is not
// available.
std::shared_ptr<AssemblerHandler> NewAssemblerHandler(
    std::shared_ptr<const client::Store> base_store, AssemblerHandlerConfig config = {});

// Reports a batch that the worker gave up once its time was spent (last: the error of its last
// attempt) with an error line naming its records. A batch kept for the next start (a journal
// holds it) is only reported; any other is filed as a dead letter, the way a permanent error is
// (a dead letter that cannot be written is logged by that step). Never throws.
void ReportGivenUp(const Context& ctx, const platform::errors::Error& last,
                   const AssembleInvocationEvent& event, bool kept);

// After an event was given up: releases every entity lock that the plan stored under the event's
// plan key still holds and deletes that plan, so that nothing stays locked by work that will
// never run again. Failures are logged, never thrown.
void ReleaseAbandonedPlan(const Context& ctx, const client::Store& base_store,
                          const AssembleInvocationRecord& record);

// The storage key of the plan of an event of that type under the plan key.
std::string PlanStorageKey(const plugin_api::dispatcher::AssembleEvent& event,
                           const std::string& plan_key);

}  // namespace core::handler

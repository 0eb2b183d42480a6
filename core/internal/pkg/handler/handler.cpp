#include "core/internal/pkg/handler/handler.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string_view>
#include <thread>
#include <variant>

#include "core/internal/pkg/assemble/process.h"
#include "core/internal/pkg/disassemble/disassemble.h"
#include "core/pkg/client/dlqstream.h"
#include "core/pkg/client/storedamage.h"
#include "core/pkg/e/e.h"
#include "platform/errors/fault.h"
#include "platform/log/log.h"
#include "platform/timefmt/timefmt.h"

namespace core::handler {

namespace errors = platform::errors;
namespace log = platform::log;
using errors::Error;
using plugin_api::dispatcher::DisassembleInput;

namespace {

constexpr int kLockConstraintSleepIncrementMs = 50;
constexpr int kLockConstraintSleepMaxMs = 1000;

constexpr int kSerialLockConstraintErrors = 2;

// The internal error that stands for a fault met while handling a batch.
Error PanicFromCurrentException() { return errors::Fault::Current().ToError(e::Panic()); }

// The record IDs a batch names: the records of assemblies, the references of disassemblies.
std::vector<std::string> RecordIDsOf(const AssembleInvocationEvent& event) {
  std::vector<std::string> ids;
  for (const AssembleInvocationRecord& record : event.Records) {
    const auto& payload = record.AssembleEvent.Payload;
    if (!payload) continue;
    if (const auto* records = std::get_if<std::vector<plugin_api::Record>>(&*payload)) {
      for (const plugin_api::Record& r : *records) ids.push_back(r.ID);
    } else if (const auto* request = std::get_if<DisassembleInput>(&*payload)) {
      ids.insert(ids.end(), request->RecordIDs.begin(), request->RecordIDs.end());
      for (const auto& edge : request->Edges) {
        ids.push_back(edge.A);
        ids.push_back(edge.B);
      }
    }
  }
  return ids;
}

// The error and what it carries; the batch's record IDs when the error names none.
log::Event& LogEventWithContext(log::Event& line, const Error& err,
                                const AssembleInvocationEvent& event) {
  line.Err(err);
  auto record_ids = e::RecordIDsOf(err);
  line.Field("recordIDs", record_ids ? *record_ids : RecordIDsOf(event));
  if (auto locked = e::LockedEntityIDsOf(err)) line.Field("lockedEntityIDs", *locked);
  if (auto plan_key = e::PlanKeyOf(err)) {
    line.Field("planKey", *plan_key);
  }
  return line;
}

class DeadLetter final : public client::StreamValue {
 public:
  explicit DeadLetter(std::string json) : json_(std::move(json)) {}
  std::string MarshalJSON() const override { return json_; }

 private:
  std::string json_;
};

std::string DeadLetterEntry(const Error& err, const AssembleInvocationEvent& data,
                            const std::string& where) {
  platform::json::Writer w;
  w.BeginObject().Key("errorMessage").String(err.DetailedText()).Key("data");
  WriteAssembleInvocationEvent(w, data);
  w.Key("where").String(where);
  w.Key("when").String(platform::timefmt::Format(platform::timefmt::Clock::now()));
  w.EndObject();
  return w.Take();
}

// nullopt when the dead letter was written: the work counts as handled.
std::optional<Error> WritePermanentError(const Context& ctx, const Error& err,
                                         const AssembleInvocationEvent& data,
                                         const std::string& where) {
  try {
    std::shared_ptr<client::Stream> dlq = client::NewDLQStreamFromEnv();
    dlq->Write(ctx, std::make_shared<DeadLetter>(DeadLetterEntry(err, data, where)));
    dlq->Flush(ctx);
    return std::nullopt;
  } catch (...) {
    // Whatever stops the dead letter, the work is not handled: the permanent error goes back to
    // the worker, which tries again.
    log::Error()
        .Err(errors::FromCurrentException())
        .Msg(
            "a temporary error occurred while sending a permanent error into the "
            "dead-letter-queue");
    return err;
  }
}

std::optional<Error> HandleError(const Context& ctx, const std::optional<Error>& err,
                                 const AssembleInvocationEvent& data, const std::string& where) {
  if (!err) return std::nullopt;
  // Damage is no fault of the work and goes to no dead letter: the work stays queued, and the
  // worker that learns of it says so once.
  if (client::IsStoreDamaged(*err)) return err;
  if (errors::HasTrait(*err, e::TraitPermanent())) {
    log::Event line = log::Error();
    LogEventWithContext(line, *err, data)
        .Msg("received permanent error, writing into dead-letter-queue");
    return WritePermanentError(ctx, *err, data, where);
  }
  log::Event line = log::Warn();
  LogEventWithContext(line, *err, data).Msg("received temporary error, will retry later");
  return err;
}

// One attempt at the work of one record of the batch; a payload that does not fit the event's
// type is a broken invariant (the event reader gives each type its payload).
execution::AttemptResult RunOne(const Context& ctx, const std::shared_ptr<client::Store>& store,
                                const AssembleInvocationRecord& record) {
  const plugin_api::dispatcher::AssembleEvent& event = record.AssembleEvent;
  if (event.Type == plugin_api::dispatcher::kAssemble) {
    const auto* records =
        event.Payload ? std::get_if<std::vector<plugin_api::Record>>(&*event.Payload) : nullptr;
    if (records == nullptr)
      throw e::BrokenInvariant("payload of an ASSEMBLE event is no record list");
    return assemble::Process(ctx, store, *records, record.PlanKey, event.Flags);
  }
  if (event.Type == plugin_api::dispatcher::kDisassemble) {
    const auto* request = event.Payload ? std::get_if<DisassembleInput>(&*event.Payload) : nullptr;
    if (request == nullptr) {
      throw e::BrokenInvariant("payload of a DISASSEMBLE event is no disassembly request");
    }
    log::Info()
        .Field("request",
               platform::json::Parse(plugin_api::dispatcher::MarshalDisassembleInput(*request)))
        .Msg("disassembly process started");
    if (request->RecordIDs.empty() && request->Edges.empty()) {
      throw e::MissingData().New(
          "at least one value for the attributes recordIDs or edges is required");
    }
    return disassemble::Process(ctx, store, *request, record.PlanKey);
  }
  throw errors::Errorf("invalid type {}", event.Type);
}

// What one run of a batch came to: nothing (every record done), or the error to handle, which is
// a lock conflict (conflict_entity_id then names the entity held) or a failure.
struct RunOutcome {
  std::optional<Error> error;
  bool lock_conflict = false;
  std::string conflict_entity_id;
};

// Runs the records one after another until one does not end as done or nothing to do.
RunOutcome RunRecords(const Context& ctx, const std::shared_ptr<client::Store>& store,
                      const AssembleInvocationEvent& event) {
  for (const AssembleInvocationRecord& record : event.Records) {
    execution::AttemptResult result = RunOne(ctx, store, record);
    if (result.IsLockConflict()) {
      return RunOutcome{.error = std::move(result.conflict->error),
                        .lock_conflict = true,
                        .conflict_entity_id = std::move(result.conflict->entity_id)};
    }
  }
  return RunOutcome{};
}

// One run of the batch under a fresh store derived from base: the guard that turns every fault of
// the run into an Error.
RunOutcome RunBatch(const Context& ctx, const client::Store& base,
                    const AssembleInvocationEvent& event, const EventAids& aids) {
  std::shared_ptr<client::Store> store;
  RunOutcome outcome;
  try {
    store = client::NewStore({client::WithBaseStore(base)});
    store->preindexed = aids.preindexed;
    store->fresh_plan_key = aids.fresh_plan_key;
    outcome = RunRecords(ctx, store, event);
  } catch (const Error& run_error) {
    outcome.error = run_error;
  } catch (...) {
    outcome.error = PanicFromCurrentException();
  }
  if (store) {
    try {
      store->closer_registry.Close();
    } catch (...) {
      // The run's outcome stands: a file that does not close only costs its handle. Any kind of
      // exception is taken so that the batch's own error is the one reported.
      log::Warn()
          .Err(errors::FromCurrentException())
          .Msg("could not close the files of an assembly run");
    }
  }
  return outcome;
}

}  // namespace

AssemblerHandlerConfig AssemblerHandlerConfigFromSettings(
    const char* serial_raw_data_stream_provider, const char* partial_batch_response) {
  AssemblerHandlerConfig config;
  const std::string_view serial =
      serial_raw_data_stream_provider != nullptr ? serial_raw_data_stream_provider : "";
  if (!serial.empty() && serial != "NONE") config.max_lock_conflicts = kSerialLockConstraintErrors;
  config.partial_batch_response =
      partial_batch_response != nullptr && std::string_view(partial_batch_response) == "TRUE";
  return config;
}

AssemblerHandler::AssemblerHandler(std::shared_ptr<const client::Store> base_store,
                                   AssemblerHandlerConfig config)
    : base_store_(std::move(base_store)), config_(config) {}

std::optional<AssembleInvocationResponse> AssemblerHandler::CreateResponse(
    const AssembleInvocationEvent& event, const std::optional<Error>& err) const {
  if (!err) return std::nullopt;
  if (config_.partial_batch_response && event.Source() == "SQS") {
    AssembleInvocationResponse response;
    for (const AssembleInvocationRecord& record : event.Records) {
      response.BatchItemFailures.push_back(BatchItemFailure{.ItemIdentifier = record.PlanKey});
    }
    return response;
  }
  throw *err;
}

void AssemblerHandler::MigrateToSerialAssembly(const Context& ctx,
                                               const AssembleInvocationEvent& event) const {
  client::RawDataStream& serial = *base_store_->Deps().serial_raw_data_stream;
  for (const AssembleInvocationRecord& record : event.Records)
    serial.Write(ctx, record.AssembleEvent);
  serial.Flush(ctx);
}

std::optional<AssembleInvocationResponse> AssemblerHandler::Handle(
    const Context& ctx, const AssembleInvocationEvent& event, const EventAids& aids) const {
  try {
    return HandleBatch(ctx, event, aids);
  } catch (const Error&) {
    throw;  // the error the worker must learn
  } catch (...) {
    // The worker learns of nothing but Errors.
    throw PanicFromCurrentException();
  }
}

std::optional<AssembleInvocationResponse> AssemblerHandler::HandleBatch(
    const Context& ctx, const AssembleInvocationEvent& event, EventAids aids) const {
  std::optional<std::mt19937> random;  // made at the first wait
  int conflicts = 0;
  int bound_ms = 0;
  while (true) {
    RunOutcome run = RunBatch(ctx, *base_store_, event, aids);
    // Only the first run trusts the fresh plan key: a run stopped part-way may leave its plan.
    aids.fresh_plan_key.clear();
    std::optional<Error> err = HandleError(ctx, run.error, event, "ASSEMBLY");
    if (!err || !run.lock_conflict) return CreateResponse(event, err);

    const std::string& entity_id = run.conflict_entity_id;
    const auto& cache = base_store_->Deps().locked_entities_cache;
    if (base_store_->Deps().serial_raw_data_stream && cache && cache->IsProbablyLocked(entity_id)) {
      log::Info()
          .Field("entityID", entity_id)
          .Err(*err)
          .Msg("migrating requests for provided entity to serial processing");
      cache->Increment(entity_id);
      std::optional<Error> migrate_error;
      try {
        MigrateToSerialAssembly(ctx, event);
      } catch (...) {
        // Whatever stops the hand-over is the batch's error now; the worker tries again.
        migrate_error = errors::FromCurrentException();
      }
      return CreateResponse(event, migrate_error);
    }
    if (++conflicts > config_.max_lock_conflicts) {
      if (cache) cache->Increment(entity_id);
      return CreateResponse(event, err);
    }
    bound_ms = std::min(bound_ms + kLockConstraintSleepIncrementMs, kLockConstraintSleepMaxMs);
    if (!random) random.emplace(std::random_device{}());
    std::uniform_int_distribution<int> wait(0, bound_ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(*random)));
  }
}

void ReportGivenUp(const Context& ctx, const Error& last, const AssembleInvocationEvent& event,
                   bool kept) {
  try {
    log::Event line = log::Error();
    if (kept) {
      LogEventWithContext(line, last, event)
          .Msg("gave up the work, it stays queued for the next start");
      return;
    }
    LogEventWithContext(line, last, event)
        .Msg("gave up the work, writing it into dead-letter-queue");
    WritePermanentError(ctx, last, event, "ASSEMBLY");
  } catch (...) {
    log::Error().Err(errors::FromCurrentException()).Msg("could not report work given up");
  }
}

std::shared_ptr<AssemblerHandler> NewAssemblerHandler(
    std::shared_ptr<const client::Store> base_store, AssemblerHandlerConfig config) {
  client::NewDLQStreamFromEnv();  // refuse a dead-letter stream that cannot be had, at start
  return std::make_shared<AssemblerHandler>(std::move(base_store), config);
}

}  // namespace core::handler

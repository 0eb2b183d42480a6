#include "core/internal/pkg/handler/handler.h"

#include <execinfo.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <variant>

#include "core/internal/pkg/assemble/process.h"
#include "core/internal/pkg/disassemble/disassemble.h"
#include "core/pkg/client/dlqstream.h"
#include "core/pkg/e/e.h"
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

// Lock conflicts a batch is repeated for; read once.
int MaxLockConstraintErrors() {
  static const int max = [] {
    const char* serial = std::getenv("SERIAL_RAW_DATA_STREAM_PROVIDER");
    const bool serial_set = serial != nullptr && *serial != '\0' && std::string(serial) != "NONE";
    return serial_set ? 2 : 30;
  }();
  return max;
}

std::string StackText() {
  void* frames[32];
  const int n = backtrace(frames, 32);
  char** symbols = backtrace_symbols(frames, n);
  std::string text;
  for (int i = 0; i < n && symbols != nullptr; ++i) {
    if (!text.empty()) text += "\n";
    text += symbols[i];
  }
  std::free(symbols);  // NOLINT: backtrace_symbols hands out one malloc'ed block
  return text;
}

Error PanicFromCurrentException() {
  std::string what;
  try {
    throw;
  } catch (const std::exception& fault) {
    what = fault.what();
  } catch (...) {
    what = "unknown fault";
  }
  return e::Panic().Newf("recovering from panic: {}, stack: {}", what, StackText());
}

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

template <typename T>
std::optional<T> PropertyAs(const Error& err, const errors::Property& property) {
  std::optional<std::any> value = errors::ExtractProperty(err, property);
  if (!value) return std::nullopt;
  if (const T* typed = std::any_cast<T>(&*value)) return *typed;
  return std::nullopt;
}

// The error and what it carries; the batch's record IDs when the error names none.
log::Event& LogEventWithContext(log::Event& line, const Error& err,
                                const AssembleInvocationEvent& event) {
  line.Err(err);
  auto record_ids = PropertyAs<std::vector<std::string>>(err, e::RecordIDs());
  line.Field("recordIDs", record_ids ? *record_ids : RecordIDsOf(event));
  if (auto locked = PropertyAs<std::vector<std::string>>(err, e::LockedEntityIDs())) {
    line.Field("lockedEntityIDs", *locked);
  }
  if (auto plan_key = PropertyAs<std::string>(err, e::PlanKey())) {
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

std::optional<AssembleInvocationResponse> CreateResponse(const AssembleInvocationEvent& event,
                                                         const std::optional<Error>& err) {
  if (!err) return std::nullopt;
  const char* partial = std::getenv("PARTIAL_BATCH_RESPONSE");
  if (partial != nullptr && std::string(partial) == "TRUE" && event.Source() == "SQS") {
    AssembleInvocationResponse response;
    for (const AssembleInvocationRecord& record : event.Records) {
      response.BatchItemFailures.push_back(BatchItemFailure{.ItemIdentifier = record.PlanKey});
    }
    return response;
  }
  throw *err;
}

void RunOne(const Context& ctx, const std::shared_ptr<client::Store>& store,
            const AssembleInvocationRecord& record) {
  const plugin_api::dispatcher::AssembleEvent& event = record.AssembleEvent;
  if (event.Type == plugin_api::dispatcher::kAssemble) {
    const auto* records =
        event.Payload ? std::get_if<std::vector<plugin_api::Record>>(&*event.Payload) : nullptr;
    if (records == nullptr)
      throw std::logic_error("payload of an ASSEMBLE event is no record list");
    assemble::Process(ctx, store, *records, record.PlanKey, event.Flags);
  } else if (event.Type == plugin_api::dispatcher::kDisassemble) {
    const auto* request = event.Payload ? std::get_if<DisassembleInput>(&*event.Payload) : nullptr;
    if (request == nullptr) {
      throw std::logic_error("payload of a DISASSEMBLE event is no disassembly request");
    }
    log::Info()
        .Field("request",
               platform::json::Parse(plugin_api::dispatcher::MarshalDisassembleInput(*request)))
        .Msg("disassembly process started");
    if (request->RecordIDs.empty() && request->Edges.empty()) {
      throw e::MissingData().New(
          "at least one value for the attributes recordIDs or edges is required");
    }
    disassemble::Process(ctx, store, *request, record.PlanKey);
  } else {
    throw errors::Errorf("invalid type {}", event.Type);
  }
}

}  // namespace

AssemblerHandler::AssemblerHandler(std::shared_ptr<const client::Store> base_store)
    : base_store_(std::move(base_store)) {}

void AssemblerHandler::HandleAssemblyRequest(const Context& ctx,
                                             const AssembleInvocationEvent& event) const {
  std::optional<Error> err;
  try {
    std::shared_ptr<client::Store> store = client::NewStore({client::WithBaseStore(*base_store_)});
    try {
      for (const AssembleInvocationRecord& record : event.Records) RunOne(ctx, store, record);
    } catch (const Error& run_error) {
      err = run_error;
    } catch (...) {
      err = PanicFromCurrentException();
    }
    try {
      store->closer_registry.Close();
    } catch (...) {
      // The run's outcome stands; files left open are closed by their owners' ends.
    }
  } catch (...) {
    err = PanicFromCurrentException();
  }
  if (std::optional<Error> out = HandleError(ctx, err, event, "ASSEMBLY")) throw *out;
}

void AssemblerHandler::MigrateToSerialAssembly(const Context& ctx,
                                               const AssembleInvocationEvent& event) const {
  client::RawDataStream& serial = *base_store_->Deps().serial_raw_data_stream;
  for (const AssembleInvocationRecord& record : event.Records)
    serial.Write(ctx, record.AssembleEvent);
  serial.Flush(ctx);
}

std::optional<AssembleInvocationResponse> AssemblerHandler::Handle(
    const Context& ctx, const AssembleInvocationEvent& event) const {
  thread_local std::mt19937 random{std::random_device{}()};
  int conflicts = 0;
  int bound_ms = 0;
  while (true) {
    std::optional<Error> err;
    try {
      HandleAssemblyRequest(ctx, event);
      return std::nullopt;
    } catch (const Error& run_error) {
      err = run_error;
    } catch (...) {
      err = PanicFromCurrentException();
    }
    if (!errors::IsOfType(*err, e::Locked())) return CreateResponse(event, err);

    const std::string entity_id = PropertyAs<std::string>(*err, e::EntityID()).value_or("");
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
        migrate_error = errors::FromCurrentException();
      }
      return CreateResponse(event, migrate_error);
    }
    if (++conflicts > MaxLockConstraintErrors()) {
      if (cache) cache->Increment(entity_id);
      return CreateResponse(event, err);
    }
    bound_ms = std::min(bound_ms + kLockConstraintSleepIncrementMs, kLockConstraintSleepMaxMs);
    std::uniform_int_distribution<int> wait(0, bound_ms - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));
  }
}

std::shared_ptr<AssemblerHandler> NewAssemblerHandler(
    std::shared_ptr<const client::Store> base_store) {
  static std::once_flag logger_once;
  std::call_once(logger_once, [] { log::ConfigureFromEnvironment(); });
  client::NewDLQStreamFromEnv();  // refuse a dead-letter stream that cannot be had, at start
  return std::make_shared<AssemblerHandler>(std::move(base_store));
}

}  // namespace core::handler

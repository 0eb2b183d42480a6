#include "core/pkg/client/dlqstream.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/concurrency/mutex.h"
#include "platform/log/log.h"

namespace core::client {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The record IDs of a dead-letter entry: the "id" of every record an assembly event carries, and
// the "recordIDs" of a disassembly event.
std::vector<std::string> RecordIDs(const nlohmann::json& entry) {
  std::vector<std::string> ids;
  const auto* records =
      entry.contains("data") && entry["data"].is_object() && entry["data"].contains("Records")
          ? &entry["data"]["Records"]
          : nullptr;
  if (records == nullptr || !records->is_array()) return ids;
  for (const auto& record : *records) {
    if (!record.is_object() || !record.contains("AssembleEvent")) continue;
    const auto& event = record["AssembleEvent"];
    if (!event.is_object() || !event.contains("payload")) continue;
    const auto& payload = event["payload"];
    if (payload.is_array()) {
      for (const auto& item : payload) {
        if (item.is_object() && item.contains("id") && item["id"].is_string()) {
          ids.push_back(item["id"]);
        }
      }
    } else if (payload.is_object() && payload.contains("recordIDs") &&
               payload["recordIDs"].is_array()) {
      for (const auto& id : payload["recordIDs"]) {
        if (id.is_string()) ids.push_back(id);
      }
    }
  }
  return ids;
}

// A dead letter's error message is the error's text followed by the call stack where it was made,
// one "\n\t"-led frame each: program addresses, which say nothing in a log line.
std::string WithoutStack(const std::string& message) {
  return message.substr(0, message.find("\n\t"));
}

}  // namespace

void LogDLQStream::Write(const Context&, std::shared_ptr<const StreamValue> value) {
  nlohmann::json entry = nlohmann::json::parse(value->MarshalJSON(), nullptr, false);
  if (!entry.is_object()) {
    platform::log::Error()
        .Field("entry", value->MarshalJSON())
        .Msg("dead letter written to the log");
    return;
  }
  auto text = [&](const char* key) {
    return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : "";
  };
  platform::log::Error()
      .Field("recordIDs", RecordIDs(entry))
      .Field("where", text("where"))
      .Field("error", WithoutStack(text("errorMessage")))
      .Msg("dead letter written to the log");
}

std::shared_ptr<aws_wrapper::sqs::SQS> SQSSVC() {
  static platform::concurrency::Mutex mu;
  static std::shared_ptr<aws_wrapper::sqs::SQS> service GUARDED_BY(mu);  // set once made
  platform::concurrency::MutexLock lock(mu);
  if (!service) {
    service = aws_wrapper::sqs::New(Context::Background(), aws_wrapper::config::Config{});
  }
  return service;
}

std::shared_ptr<Stream> NewSQSDLQStreamFromEnv() {
  return std::make_shared<QueueStream>(SQSSVC()->GetQueue(Env("DEAD_LETTER_QUEUE")));
}

std::shared_ptr<Stream> NewDLQStreamFromEnv() {
  std::string provider = Env("DLQ_STREAM_PROVIDER");
  if (!Env("DEAD_LETTER_QUEUE").empty()) provider = "SQS";
  if (provider == "NONE") return std::make_shared<NoopStream>();
  // The local server names no dead-letter queue: an unnamed queue would refuse every flush and
  // turn every permanent error into endless retries, so the dead letters go to the log instead.
  if (provider.empty()) return std::make_shared<LogDLQStream>();
  return NewSQSDLQStreamFromEnv();
}

}  // namespace core::client

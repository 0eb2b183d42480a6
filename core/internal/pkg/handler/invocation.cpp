/*
 * Turns the JSON of one queue record into an AssembleInvocationRecord and writes a whole batch
 * back as JSON, the form in which a dead letter carries it. The reader chooses by shape: a
 * "kinesis" object comes first, then a non-empty "messageId". Either branch yields source, plan
 * key and body text, and the body goes to the dispatcher's event reader.
 */
#include <openssl/evp.h>

#include "core/internal/pkg/handler/handler.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"

namespace core::handler {

namespace json = platform::json;
using platform::errors::Error;

namespace {

std::string DecodeBase64(const std::string& text) {
  // EVP_DecodeBlock is given no output size, so the buffer must hold 3 bytes for every 4
  // characters begun: 8 characters need 6 bytes.
  std::string out(3 * ((text.size() + 3) / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw Error("invalid Base64 data in kinesis record");
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (!text.empty() && text.back() == '=') --size;
  // "YQ==" decodes to n = 3; each of the two checks drops one byte, which leaves the single byte
  // "a".
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// A missing member and one that is no string both read as "", so callers need only test for empty.
std::string StringMember(const json::Json& object, std::string_view name) {
  const json::Json* member = json::FindMember(object, name);
  if (member == nullptr || !member->is_string()) return "";
  return member->get<std::string>();
}

}  // namespace

AssembleInvocationSource AssembleInvocationEvent::Source() const {
  return Records.empty() ? "" : Records.front().Source;
}

AssembleInvocationRecord ReadAssembleInvocationRecord(std::string_view text) {
  const json::Json doc = json::Parse(text);
  AssembleInvocationRecord record;
  std::string body;
  if (const json::Json* kinesis = json::FindMember(doc, "kinesis");
      kinesis != nullptr && kinesis->is_object()) {
    record.Source = "KINESIS";
    record.PlanKey =
        StringMember(*kinesis, "partitionKey") + "/" + StringMember(*kinesis, "sequenceNumber");
    body = DecodeBase64(StringMember(*kinesis, "data"));
  } else if (std::string id = StringMember(doc, "messageId"); !id.empty()) {
    record.Source = "SQS";
    record.PlanKey = id;
    body = StringMember(doc, "body");
  } else {
    throw Error("invalid type for provided record");
  }
  record.AssembleEvent = plugin_api::dispatcher::ReadAssembleEvent(body);
  return record;
}

// Emits exactly one JSON value, so DeadLetterEntry can call it right after writing the key "data".
void WriteAssembleInvocationEvent(json::Writer& w, const AssembleInvocationEvent& event) {
  w.BeginObject().Key("Records").BeginArray();
  for (const AssembleInvocationRecord& record : event.Records) {
    w.BeginObject().Key("PlanKey").String(record.PlanKey).Key("AssembleEvent");
    plugin_api::dispatcher::WriteAssembleEvent(w, record.AssembleEvent);
    w.Key("Source").String(record.Source).EndObject();
  }
  w.EndArray().EndObject();
}

}  // namespace core::handler

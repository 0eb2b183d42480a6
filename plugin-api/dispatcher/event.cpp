/*
 * Builds, writes and reads the events that carry either records or a disassembly request. Reading
 * has two stages: the text is first split into type, raw payload and flags, with a fallback to the
 * bare-list form, and then the type decides how the payload is converted. The payload is fixed
 * once built and sits behind a shared pointer, so copying an event does not copy its records. The
 * accessors check which kind is held before handing out a reference into it.
 */
#include "plugin-api/dispatcher/event.h"

#include <algorithm>
#include <optional>

#include "platform/errors/errors.h"
#include "plugin-api/decode.h"

namespace plugin_api::dispatcher {
namespace {

using platform::errors::Errorf;

// The members of the object form; nullopt when the input is not such an object.
struct EventObject {
  std::string type;
  std::optional<Json> payload;  // absent when the member is missing
  std::vector<AssembleEventFlag> flags;
};

// An Error raised in here, even for bad JSON syntax, becomes nullopt and not a failure, so the
// caller can try the legacy form. Input null gives an object with an empty type, which the caller
// then rejects as invalid.
std::optional<EventObject> ReadObject(std::string_view text) {
  try {
    Json doc = platform::json::Parse(text);
    EventObject out;
    if (doc.is_null()) return out;  // null decodes into an empty object
    if (!doc.is_object()) return std::nullopt;
    if (const Json* type = decode::Member(doc, "type", "assemble event")) {
      out.type = decode::String(*type, "assemble event type");
    }
    // FindMember instead of Member, because null and missing differ here: a null payload is kept
    // and can read as an empty list, a missing one is an error. The value is copied since doc ends
    // with this function.
    if (const Json* payload = platform::json::FindMember(doc, "payload")) out.payload = *payload;
    if (const Json* flags = decode::Member(doc, "flags", "assemble event")) {
      out.flags = decode::Strings(*flags, "assemble event flags");
    }
    return out;
  } catch (const platform::errors::Error&) {
    return std::nullopt;
  }
}

}  // namespace

// The reference points into the shared payload, so it is valid while some copy of the event still
// holds that payload.
const std::vector<Record>& AssembleEvent::Records() const {
  if (Payload) {
    if (const auto* records = std::get_if<std::vector<Record>>(Payload.get())) return *records;
  }
  throw Errorf("the payload of the {} event is not a list of records", Type);
}

const DisassembleInput& AssembleEvent::DisassembleRequest() const {
  if (Payload) {
    if (const auto* request = std::get_if<DisassembleInput>(Payload.get())) return *request;
  }
  throw Errorf("the payload of the {} event is not a disassembly request", Type);
}

bool AssembleEvent::HasFlag(std::string_view flag) const {
  return std::find(Flags.begin(), Flags.end(), flag) != Flags.end();
}

AssembleEvent NewAssembleEvent(std::vector<Record> records, std::vector<AssembleEventFlag> flags) {
  return AssembleEvent{std::string(kAssemble),
                       std::make_shared<const EventPayload>(std::move(records)), std::move(flags)};
}

AssembleEvent NewDisassembleEvent(DisassembleInput request, std::vector<AssembleEventFlag> flags) {
  return AssembleEvent{std::string(kDisassemble),
                       std::make_shared<const EventPayload>(std::move(request)), std::move(flags)};
}

void WriteAssembleEvent(platform::json::Writer& w, const AssembleEvent& event) {
  w.BeginObject();
  w.Key("type").String(event.Type);
  w.Key("payload");
  if (!event.Payload) {
    w.Null();
  } else if (const auto* records = std::get_if<std::vector<Record>>(event.Payload.get())) {
    // An empty list is written as null, like an absent payload; on reading, null becomes an empty
    // list of records.
    if (records->empty()) {
      w.Null();
    } else {
      w.BeginArray();
      for (const Record& record : *records) WriteRecord(w, record);
      w.EndArray();
    }
  } else {
    // Relies on the variant having two alternatives. With a third one, std::get would throw here.
    WriteDisassembleInput(w, std::get<DisassembleInput>(*event.Payload));
  }
  w.Key("flags");
  WriteStrings(w, event.Flags, MarshalOptions{});
  w.EndObject();
}

std::string MarshalAssembleEvent(const AssembleEvent& event) {
  platform::json::Writer w;
  WriteAssembleEvent(w, event);
  return w.Take();
}

AssembleEvent ReadAssembleEvent(std::string_view text) {
  std::optional<EventObject> object = ReadObject(text);
  if (!object) {
    // The legacy form: the whole input is the payload of an "ASSEMBLE" event.
    object = EventObject{std::string(kAssemble), platform::json::Parse(text), {}};
  }
  AssembleEvent event;
  event.Type = object->type;
  event.Flags = std::move(object->flags);
  // The comparison is exact, so "assemble" in lower case ends in the invalid type error, whatever
  // its payload.
  if (event.Type == kAssemble || event.Type == kDisassemble) {
    if (!object->payload) {
      throw Errorf("cannot read the payload of the {} event: it is missing", event.Type);
    }
    if (event.Type == kAssemble) {
      event.Payload = std::make_shared<const EventPayload>(RecordsFromJson(*object->payload));
    } else {
      event.Payload =
          std::make_shared<const EventPayload>(DisassembleInputFromJson(*object->payload));
    }
    return event;
  }
  throw Errorf("invalid type {}", event.Type);
}

}  // namespace plugin_api::dispatcher

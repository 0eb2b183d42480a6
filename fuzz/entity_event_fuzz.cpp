// Fuzzes the reader of entity events as stored execution plans and queued messages hold them.
// The reader succeeds or throws an Error; an event it accepts is written and reads back equal.
//
// Build: make fuzz; run: make fuzz-run, or build/fuzz/fuzz/entity_event_fuzz fuzz/corpus/...
#include "core/pkg/api/entity_event.h"
#include "fuzz/fuzz_support.h"
#include "platform/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::api::EntityEvent ev;
  if (!fuzz::Reads([&] {
        ev = core::api::EntityEventFromJson(platform::json::Parse(fuzz::Text(data, size)));
      })) {
    return 0;
  }
  std::string text = ev.MarshalJSON();
  core::api::EntityEvent back;
  if (!fuzz::Reads([&] { back = core::api::EntityEventFromJson(platform::json::Parse(text)); })) {
    fuzz::Finding("written event cannot be read back", text);
  }
  if (back.Type != ev.Type || back.Timestamp != ev.Timestamp || back.Data != ev.Data ||
      back.URL != ev.URL) {
    fuzz::Finding("event changed on its way back", text, back.MarshalJSON());
  }
  return 0;
}

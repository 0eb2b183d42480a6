// The queued unit of work: an "ASSEMBLE" event carries a list of records, a "DISASSEMBLE" event
// a disassembly request. Copies of an event share one immutable payload.
//
// JSON: {"type":..., "payload":..., "flags":[...] or null}. The reader also takes the legacy
// form, a bare JSON array of records, as an "ASSEMBLE" event without flags.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "plugin-api/dispatcher/types.h"

namespace plugin_api::dispatcher {

inline constexpr std::string_view kAssemble = "ASSEMBLE";
inline constexpr std::string_view kDisassemble = "DISASSEMBLE";

// Free text; the one flag the system sets and reads is kStateRectification.
using AssembleEventFlag = std::string;
inline constexpr std::string_view kStateRectification = "STATE_RECTIFICATION";

using EventPayload = std::variant<std::vector<Record>, DisassembleInput>;

struct AssembleEvent {
  std::string Type;
  std::shared_ptr<const EventPayload> Payload;  // null when there is none
  std::vector<AssembleEventFlag> Flags;

  // The payload as records or as a disassembly request. Throws an Error when the payload is
  // missing or of the other kind.
  const std::vector<Record>& Records() const;
  const DisassembleInput& DisassembleRequest() const;
  bool HasFlag(std::string_view flag) const;
};

AssembleEvent NewAssembleEvent(std::vector<Record> records,
                               std::vector<AssembleEventFlag> flags = {});
AssembleEvent NewDisassembleEvent(DisassembleInput request,
                                  std::vector<AssembleEventFlag> flags = {});

void WriteAssembleEvent(platform::json::Writer& w, const AssembleEvent& event);
std::string MarshalAssembleEvent(const AssembleEvent& event);

// Reads an event:
// 1. as an object with the members type, payload and flags (names in any case);
// 2. when that fails (not such an object), as type "ASSEMBLE" with the whole input as payload;
// 3. "ASSEMBLE" reads the payload as a list of records, "DISASSEMBLE" as a disassembly request
//    (a missing payload or one of the wrong form is an Error);
// 4. any other type is the Error "invalid type %s".
AssembleEvent ReadAssembleEvent(std::string_view text);

}  // namespace plugin_api::dispatcher

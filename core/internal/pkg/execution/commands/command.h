// The command contract of execution plans and the registry that reads command lists back.
//
// A command is one idempotent step that applies part of an assembly or disassembly decision to
// the operation's store: running it again after a partial run leaves the same state. Every
// command is a JSON object whose "type" names its kind (the registry below); writing uses each
// command's own members, reading goes through ReadCommandList.
//
// Two optional hooks serve the resumption of a stored plan: Recoverable hands out the entities
// the command needs (and from then on works on exactly those), RecoverableLocation swaps every
// entity-file storage key the command writes or records for a fresh one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "platform/context/context.h"
#include "platform/json/json.h"

namespace core::commands {

using platform::context::Context;

class Command {
 public:
  virtual ~Command() = default;
  // The registry name written under "type".
  virtual std::string_view TypeName() const = 0;
  // Applies the command to the store; failures are thrown.
  virtual void Execute(const Context& ctx, client::Store& store) = 0;
  // The command's JSON object, "type" first.
  virtual void WriteJSON(platform::json::Writer& w) const = 0;
};

using CommandPtr = std::shared_ptr<Command>;

// Optional hook: the entities a resumed command works on.
class Recoverable {
 public:
  virtual ~Recoverable() = default;
  // Rebinds the command to the entities decoded with it and returns them.
  virtual model::EntityList RecoverableEntities() = 0;
};

// Gives the fresh storage key for an abandoned one; one old key always yields the same fresh key
// within one resumption.
using LocationGenerator = std::function<std::string(const std::string& old_key)>;

// Optional hook: storage keys of entity files that a resumed command writes or records.
class RecoverableLocation {
 public:
  virtual ~RecoverableLocation() = default;
  virtual void RecoverLocations(const LocationGenerator& generator) = 0;
};

// The commands of a plan in execution order.
class CommandList : public std::vector<CommandPtr> {
 public:
  using std::vector<CommandPtr>::vector;
};

// Writes the list as a JSON array of command objects; an empty list as null.
void WriteCommandList(platform::json::Writer& w, const CommandList& list);
// Reads a command list: null gives an empty list; every element must be an object (else the
// reader's error); its "type" must name a registered kind exactly ("invalid type in command
// list: %v"); the element is then decoded into that kind, member names in any case. Nothing is
// returned on failure.
CommandList ReadCommandList(const platform::json::Json& json);
// The same from JSON text.
CommandList UnmarshalCommandList(std::string_view text);

// The JSON text of one command.
std::string MarshalCommand(const Command& command);

}  // namespace core::commands

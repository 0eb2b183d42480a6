// The command contract of execution plans and the registry that reads command lists back.
//
// A command is one idempotent step that applies part of an assembly or disassembly decision to
// the operation's store: running it again after a partial run leaves the same state. Every
// command is a JSON object whose "type" names its kind (the registry below); writing uses each
// command's own members, reading goes through ReadCommandList.
//
// Two optional hooks serve the resumption of a stored plan: Recoverable hands out the entities
// the command needs (and from then on works on exactly those), RecoverableLocation swaps every
// entity-file storage key the command writes or records for a fresh one. A third, Joinable, lets a
// command whose writes are all row and index writes hand them to a joint write of the store
// (client/jointwrite.h), so that consecutive such commands write once (ExecuteAll).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/client/jointwrite.h"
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

// Optional hook: a command whose every write is one that a joint write takes. Applying the joint
// write after HandOver has the effect of Execute; handing over writes nothing yet.
class Joinable {
 public:
  virtual ~Joinable() = default;
  // False when some of the command's writes are of another kind (a multi-command with a member
  // that is not joinable): the command then runs with Execute.
  virtual bool CanJoin() const { return true; }
  // Hands the command's writes to write, in the order Execute makes them; checking a key may throw.
  virtual void HandOver(client::JointWrite& write) const = 0;
};

// The command's hook when it can join, else null.
const Joinable* JoinableOf(const Command& command);

// The commands of a plan in execution order.
class CommandList : public std::vector<CommandPtr> {
 public:
  using std::vector<CommandPtr>::vector;
};

// Runs the commands in order with the same context and store; the first failure ends it. When the
// store joins writes (client::JointWrites on its entity repository), the writes of consecutive
// joinable commands are applied together in one write, before the next command that does not
// join runs and at the end; a failure of that write ends it as the failure of the first of them
// would, none of their writes being made. Without that, each command runs with Execute.
void ExecuteAll(const Context& ctx, client::Store& store, const CommandList& commands);

// The joint write of the store's repositories, or null when its entity repository offers none or
// a repository is missing.
std::unique_ptr<client::JointWrite> NewJointWrite(client::Store& store);

// Writes the list as a JSON array of command objects; an empty list as null.
void WriteCommandList(platform::json::Writer& w, const CommandList& list);
// Reads a command list: null gives an empty list; every element must be an object (else the
// reader's error); its "type" must name a registered kind exactly ("invalid type in command
// list: {}"); the element is then decoded into that kind, member names in any case. Nothing is
// returned on failure.
CommandList ReadCommandList(const platform::json::Json& json);
// The same from JSON text.
CommandList UnmarshalCommandList(std::string_view text);

// The JSON text of one command.
std::string MarshalCommand(const Command& command);

}  // namespace core::commands

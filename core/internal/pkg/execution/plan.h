// The execution plan: the ordered commands that carry one assembly or disassembly decision into
// the repositories, the entity files, the entity stream and the raw-data queue.
//
// A process builds a plan, stores it under a key before its first command runs, executes it and
// deletes it after success. When an attempt fails part-way the plan stays stored; the next
// attempt opens it with OpenPlan, which takes over the stored lock ID, re-locks the plan's
// entities, gives every entity file the plan writes a fresh storage key and appends the removal
// of the abandoned keys; the resumed plan is stored again and executed from its first command.
// A plan belongs to the one run that built or opened it; its commands run one after another.
//
// Stored form: {"commands", "lock", "intVar", "stringsVar"} by the default JSON rules (compact,
// sorted maps, HTML-safe escapes, an empty command list as null), then one line break.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/execution/commands/command.h"
#include "core/pkg/client/store.h"
#include "platform/context/context.h"
#include "platform/io/io.h"
#include "platform/json/json.h"

namespace core::execution {

using platform::context::Context;

class Plan {
 public:
  std::shared_ptr<client::Store> store;   // what the commands run against; not stored
  commands::CommandList Commands;         // "commands", in execution order
  std::string Lock;                       // "lock": the lock ID the plan's entities are held by
  std::map<std::string, int64_t> IntVar;  // "intVar"
  std::map<std::string, std::vector<std::string>> StringsVar;  // "stringsVar"

  // Appends a command; an absent one (a builder with nothing to do) is ignored.
  void Add(commands::CommandPtr command);
  void SetInt(const std::string& name, int64_t value);
  void SetStrings(const std::string& name, std::vector<std::string> values);

  // Runs the commands in order with ctx and the plan's store (commands::ExecuteAll: on a store that
  // joins writes, consecutive row and index commands write together); the first failure is
  // rethrown unchanged and later commands do not run.
  void Execute(const Context& ctx) const;
  // Writes the stored form into writer and closes it. An encoding failure closes the writer
  // (ignoring the outcome) and throws e.InvalidJSON "failed to marshal the execution plan {}".
  void Save(const Context& ctx, platform::io::WriteCloser& writer) const;
  // Asks the plan repository to drop the plan stored under key; reports nothing.
  void DeleteSilent(const Context& ctx, const std::string& key) const;

  // The stored form without the final line break.
  std::string MarshalJSON() const;
  void WriteJSON(platform::json::Writer& w) const;
  // The stored form with its final line break; an encoding failure throws e.InvalidJSON "failed to
  // marshal the execution plan {}".
  std::string StoredForm() const;
};

// A plan over the store: its lock ID, no commands, empty variables.
std::unique_ptr<Plan> NewPlan(std::shared_ptr<client::Store> store);

// Decodes a stored plan (illegal-format error "could not unmarshal plan" wrapping the cause),
// makes a non-empty stored lock ID the store's, and resumes the plan (see the header comment);
// a failure to re-lock an entity is rethrown unchanged and no plan is returned.
std::unique_ptr<Plan> OpenPlan(const Context& ctx, std::shared_ptr<client::Store> store,
                               platform::io::Reader& reader);

// Stores plan under key in the store's plan repository (ExecutionPlanRepo::Put). An encoding
// failure (e.InvalidJSON, as Save) leaves what is stored under key as it was.
void SavePlan(const Context& ctx, client::Store& store, const std::string& key, const Plan& plan);

// A reader of the plan stored under key, or null when none is stored there. A failure of the
// storage is no absent plan: it is thrown.
std::unique_ptr<platform::io::ReadCloser> FindStoredPlan(const Context& ctx,
                                                         client::ExecutionPlanRepo& plans,
                                                         const std::string& key);

// The plan stored under key, opened for resumption and stored again in its resumed form (so that
// an attempt killed while resuming resumes that form); null when no plan is stored under key.
// Failures of the storage, of decoding and of resuming are thrown.
std::unique_ptr<Plan> LoadAndSavePlan(const Context& ctx,
                                      const std::shared_ptr<client::Store>& store,
                                      const std::string& key);

}  // namespace core::execution

/*
 * Cleans up after an event that is given up: loads its stored plan, gathers the entity IDs from
 * the plan's commands, releases those still locked under the plan's lock ID, and then drops the
 * plan. The plan is the only source of the lock ID and the entity IDs here, so it is deleted last.
 */
#include <set>

#include "core/internal/pkg/assemble/process.h"
#include "core/internal/pkg/disassemble/disassemble.h"
#include "core/internal/pkg/execution/plan.h"
#include "core/internal/pkg/handler/handler.h"
#include "platform/io/io.h"
#include "platform/log/log.h"

namespace core::handler {

namespace errors = platform::errors;
namespace json = platform::json;
namespace log = platform::log;

namespace {

// A missing list or one that is not an array adds nothing, and elements that are not strings are
// skipped.
void AddStrings(const json::Json* list, std::set<std::string>& out) {
  if (list == nullptr || !list->is_array()) return;
  for (const json::Json& id : *list) {
    if (id.is_string()) out.insert(id.get<std::string>());
  }
}

// The entities a plan may hold locked: those it releases and those it deletes.
void CollectEntityIDs(const json::Json& commands, std::set<std::string>& out) {
  if (!commands.is_array()) return;
  for (const json::Json& command : commands) {
    const json::Json* type = json::FindMember(command, "type");
    if (type == nullptr || !type->is_string()) continue;
    const std::string name = type->get<std::string>();
    // Commands can nest, so the members are walked recursively into the same set, which also
    // removes duplicates.
    if (name == "MULTI_COMMAND") {
      if (const json::Json* members = json::FindMember(command, "commands")) {
        CollectEntityIDs(*members, out);
      }
    } else if (name == "RELEASE_LOCKS") {
      AddStrings(json::FindMember(command, "entityIDs"), out);
    } else if (name == "DELETE_ENTITY_ENTRY") {
      const json::Json* id = json::FindMember(command, "id");
      if (id != nullptr && id->is_string()) out.insert(id->get<std::string>());
    }
  }
}

}  // namespace

std::string PlanStorageKey(const plugin_api::dispatcher::AssembleEvent& event,
                           const std::string& plan_key) {
  if (event.Type == plugin_api::dispatcher::kDisassemble) {
    return disassemble::PlanStorageKey(plan_key);
  }
  return assemble::PlanStorageKey(plan_key);
}

void ReleaseAbandonedPlan(const Context& ctx, const client::Store& base_store,
                          const AssembleInvocationRecord& record) {
  const std::string key = PlanStorageKey(record.AssembleEvent, record.PlanKey);
  client::ExecutionPlanRepo& plans = *base_store.Deps().execution_plan_repo;
  try {
    std::unique_ptr<platform::io::ReadCloser> reader = execution::FindStoredPlan(ctx, plans, key);
    // No stored plan: a failed preparation has released its locks already.
    if (!reader) return;
    const json::Json plan = json::Parse(platform::io::ReadAll(*reader));
    reader->Close();
    const json::Json* lock = json::FindMember(plan, "lock");
    std::set<std::string> ids;
    if (const json::Json* commands = json::FindMember(plan, "commands")) {
      CollectEntityIDs(*commands, ids);
    }
    client::EntityRepo& entities = *base_store.Deps().entity_repo;
    // A plan without a lock ID gives an empty string, and the loop below then releases nothing.
    const std::string lock_id =
        lock != nullptr && lock->is_string() ? lock->get<std::string>() : "";
    std::vector<std::string> released;
    for (const model::EntityEntry& row :
         entities.FindAllBy(ctx, std::vector<std::string>(ids.begin(), ids.end()))) {
      // Leaves rows that are unlocked or held under another lock ID: for a plan with lock L1 and
      // rows locked by L1, L2 and nobody, only the first is released.
      if (row.Lock.empty() || row.Lock != lock_id) continue;
      entities.ReleaseLock(ctx, row.ID);
      released.push_back(row.ID);
    }
    // Reached only when every release went through; if one throws, the plan stays stored with its
    // lock ID and entity IDs.
    plans.DeleteAsync(ctx, key);
    log::Warn()
        .Field("planKey", key)
        .Field("lockID", lock_id)
        .Field("releasedEntityIDs", released)
        .Msg("gave up the event: released its locks and dropped its plan");
  } catch (const errors::Error& err) {
    // Logged and not rethrown, so the caller is not told of the failure. Exceptions of types other
    // than errors::Error still reach it.
    log::Error()
        .Field("planKey", key)
        .Err(err)
        .Msg("could not release the locks of a given-up event");
  }
}

}  // namespace core::handler

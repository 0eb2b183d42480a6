/*
 * Hands a disassembly request to RunAttempt together with the steps it calls back. The prepare
 * step collects the participants and has PreparePlan turn them into a plan. The counts and entity
 * IDs that PreparePlan leaves in the plan's variables are what DescribeExecution puts on the log
 * line.
 */
#include <fmt/format.h>

#include "core/internal/pkg/disassemble/disassemble.h"
#include "core/internal/pkg/disassemble/internal.h"
#include "core/internal/pkg/execution/attempt.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/e/e.h"
#include "ozt/pin/pin.h"
#include "platform/log/log.h"

namespace core::disassemble {

namespace log = platform::log;
using plugin_api::dispatcher::DisassembleInput;

namespace {

// What the plan did, on the line that reports its execution.
void DescribeExecution(log::Event& line, const execution::Plan& plan) {
  auto count = [&plan](const std::string& name) {
    auto it = plan.IntVar.find(name);
    // A plan that lacks the variable is logged with 0.
    return it == plan.IntVar.end() ? int64_t{0} : it->second;
  };
  auto it = plan.StringsVar.find("entityIDs");
  line.Field("deletedEdges", count("deletedEdges"))
      .Field("deletedRecords", count("deletedRecords"))
      .Field("entityIDs", it == plan.StringsVar.end() ? std::vector<std::string>{} : it->second);
}

}  // namespace

std::string PlanStorageKey(const std::string& plan_key) {
  // Padding before cutting gives short keys a four-character prefix too: ab becomes
  // abxx/ab.disassemble.json, and abcdef becomes abcd/abcdef.disassemble.json.
  std::string prefix = (plan_key + "xxxx").substr(0, 4);
  return fmt::format("{}/{}.disassemble.json", prefix, plan_key);
}

execution::AttemptResult Process(const Context& parent, const std::shared_ptr<client::Store>& store,
                                 const DisassembleInput& request, const std::string& plan_key) {
  const Context ctx = ozt::pin::WithCachePool(parent);
  return execution::RunAttempt(
      ctx, store, PlanStorageKey(plan_key),
      execution::AttemptSteps{
          .prepare = [&](const Context& c) -> client::Locking<std::unique_ptr<execution::Plan>> {
            DisassembleInput narrowed = request;  // what this attempt finds still to do
            client::Locking<std::optional<internal::Participants>> participants =
                internal::CollectParticipants(c, *store, narrowed);
            if (const client::LockConflict* conflict = participants.conflict()) return *conflict;
            // No participants means nothing to plan, which a null plan expresses. The conflict has
            // to be ruled out first, since a conflicting result holds no participants to look at.
            if (!*participants) return std::unique_ptr<execution::Plan>();
            return internal::PreparePlan(store, narrowed, **participants);
          },
          .release_locks = [&](const Context& c) { execution::ReleaseStoreLocks(c, *store); },
          .decorate = nullptr,
          .describe_execution = DescribeExecution,
      });
}

}  // namespace core::disassemble

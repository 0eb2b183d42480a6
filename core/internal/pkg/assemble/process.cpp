#include "core/internal/pkg/assemble/process.h"

#include <fmt/format.h>

#include <set>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/attempt.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/internal/pkg/find/find.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "core/pkg/e/e.h"
#include "ozt/pin/pin.h"
#include "platform/log/log.h"

namespace core::assemble {

namespace errors = platform::errors;
namespace log = platform::log;

namespace {

std::vector<std::string> ExtractRecordIDs(const std::vector<plugin_api::Record>& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const plugin_api::Record& record : records) ids.push_back(record.ID);
  return ids;
}

errors::Error DecorateErrorWithContext(const errors::Error& err, const std::string& key,
                                       const std::vector<std::string>& record_ids,
                                       const client::Store& store) {
  errors::Error decorated = errors::Decorate(err);
  decorated = errors::WithProperty(decorated, e::PlanKey(), key);
  decorated = errors::WithProperty(decorated, e::RecordIDs(), record_ids);
  return errors::WithProperty(decorated, e::LockedEntityIDs(), store.locked_entities.AsSlice());
}

// The plan of the batch, not yet stored; null when there is nothing to assemble. written receives
// the derived state of the version the plan writes, when there is one to keep.
client::Locking<std::unique_ptr<execution::Plan>> PrepareBatchPlan(
    const Context& ctx, const std::shared_ptr<client::Store>& store,
    const std::vector<plugin_api::Record>& records,
    const std::vector<plugin_api::dispatcher::AssembleEventFlag>& event_flags,
    std::optional<WrittenState>& written) {
  auto tracker = std::make_shared<MergeTracker>();
  Assembler assembler =
      NewAssembler(TrackInto(tracker), find::EntitiesByIDsAndLock,
                   find::EntitiesByMultiSearchAndLock, find::DuplicateAndLock, event_flags);
  // The finders above lock every entity the run takes state for.
  assembler.UseEntityStateCache(store->Deps().entity_states);
  // The run's value-cache pool also serves the plan's indexing of the same records, whose data
  // the run has left as the plan stores them (as Assemble, with the pool kept for the plan).
  const Context run_ctx = ozt::pin::WithCachePool(ctx);
  client::Locking<std::optional<Participants>> collected =
      assembler.CollectParticipants(run_ctx, *store, records);
  if (const client::LockConflict* conflict = collected.conflict()) return *conflict;
  std::optional<Participants>& participants = *collected;
  if (!participants) return std::unique_ptr<execution::Plan>();
  AssemblerResult result = assembler.CreateOrModifyEntity(run_ctx, *store, *participants);
  if (!result.Entity) return std::unique_ptr<execution::Plan>();
  std::unique_ptr<execution::Plan> plan = PreparePlan(run_ctx, store, result, *tracker);
  // After PreparePlan: the target's storage key is that of the version the plan writes.
  if (store->Deps().entity_states) written = WrittenStateOf(*participants, result);
  return plan;
}

}  // namespace

std::string PlanStorageKey(const std::string& plan_key) {
  if (plan_key.size() < 4) {
    throw e::BrokenInvariant(fmt::format("plan key {} is shorter than four characters", plan_key));
  }
  return fmt::format("{}/{}.assemble.json", plan_key.substr(0, 4), plan_key);
}

execution::AttemptResult Process(
    const Context& ctx, const std::shared_ptr<client::Store>& store,
    const std::vector<plugin_api::Record>& records, const std::string& plan_key,
    const std::vector<plugin_api::dispatcher::AssembleEventFlag>& event_flags) {
  const std::string key = PlanStorageKey(plan_key);
  const std::vector<std::string> record_ids = ExtractRecordIDs(records);
  std::optional<WrittenState> written;
  execution::AttemptResult result = execution::RunAttempt(
      ctx, store, key,
      execution::AttemptSteps{
          .prepare =
              [&](const Context& c) {
                return PrepareBatchPlan(c, store, records, event_flags, written);
              },
          .release_locks = [&](const Context& c) { execution::ReleaseStoreLocks(c, *store); },
          .decorate =
              [&](const errors::Error& err) {
                return DecorateErrorWithContext(err, key, record_ids, *store);
              },
          .describe_execution = nullptr,
      });
  // The version is stored only once its plan ran through; the next run that joins the entity
  // then finds what this one derived instead of reading the file again.
  if (written && result.outcome == execution::AttemptOutcome::kDone) {
    std::optional<entio::HeaderDigest> header_text;
    if (written->entity && written->entity->File && written->entity->S3Key == written->key) {
      header_text = entio::ExpectedHeader(*written->entity->File);
    }
    store->Deps().entity_states->Put(written->key, std::move(written->header),
                                     std::move(written->consistency), written->records,
                                     header_text);
  }
  return result;
}

std::unique_ptr<execution::Plan> PreparePlan(const Context& ctx,
                                             const std::shared_ptr<client::Store>& store,
                                             AssemblerResult& result, MergeTracker& tracker) {
  std::unique_ptr<execution::Plan> plan = execution::NewPlan(store);
  model::Entity& target = *result.Entity;
  const bool is_new = result.EntityEvent && result.EntityEvent->Type == api::kEventCreate;

  // The row command comes first: for a stored target it moves the entity to its next storage key,
  // which the file command below must already name, while OldS3Key keeps the previous file for
  // the clean-up.
  const bool compressed = store->Deps().settings.compress_entity_files;
  commands::CommandPtr row;
  if (is_new) {
    target.Lock = store->lock;  // the row is created locked
    row = commands::CreateEntityEntry(target);
    log::Debug()
        .Field("entityID", target.ID)
        .Field("oldS3Key", target.OldS3Key)
        .Field("s3Key", target.S3Key)
        .Msg("identified new entity");
  } else {
    row = commands::UpdateEntityEntry(target, compressed);
    log::Debug()
        .Field("entityID", target.ID)
        .Field("oldS3Key", target.OldS3Key)
        .Field("s3Key", target.S3Key)
        .Field("obsoleteIDs", result.ObsoleteEntities.IDs())
        .Msg("identified existing entity");
  }

  plan->Add(commands::UpdateEntities(result.UpdatedConnectionBans, compressed));
  plan->Add(tracker.TakeSaveEntityCommand());
  plan->Add(row);
  for (const plugin_api::Record& record : result.Records) {
    plan->Add(commands::CreateRecordEntry(&record, &target));
  }
  plan->Add(commands::RelocateRecords(target, result.ObsoleteEntities));
  for (const auto& [group, positions] : result.IndexableRecords) {
    const ozt::RuleSet& index_rules = store->mutation_rule_set_groups.at(group).Index;
    for (size_t i : positions) {
      matchable::RecordInput input = matchable::Record(result.Records[i]);
      plan->Add(commands::CreateIndex(ctx, input, index_rules, store->preindexed));
    }
  }
  if (result.EntityEvent) {
    plan->Add(commands::SendEntityEvents({*result.EntityEvent}));
    auto [obsolete_entity_ids, obsolete_record_ids] = result.EntityEvent->ObsoleteIDs();
    if (!obsolete_entity_ids.empty() || !obsolete_record_ids.empty()) {
      plan->Add(commands::DeleteSnapshots(std::move(obsolete_entity_ids),
                                          std::move(obsolete_record_ids)));
    }
  }
  std::vector<std::string> outdated;
  for (const auto& [id, version] : result.OutdatedRecordVersions) {
    outdated.push_back(fmt::format("{}:{}", id, version));
  }
  if (!outdated.empty()) plan->Add(commands::SendDisassembleOutdated(std::move(outdated)));
  if (!result.RectificationCandidates.empty()) {
    plan->Add(commands::TriggerStateRectification(result.RectificationCandidates));
  }
  std::vector<std::string> release;
  std::set<std::string> seen;
  if (is_new) {
    release.push_back(target.ID);
    seen.insert(target.ID);
  }
  for (const std::string& id : store->locked_entities.AsSlice()) {
    if (seen.insert(id).second) release.push_back(id);
  }
  plan->Add(commands::ReleaseLocks(release));
  plan->Add(commands::CleanUp(&target, result.UpdatedConnectionBans, result.ObsoleteEntities, {}));
  log::Debug().Msg("prepared execution plan");
  return plan;
}

}  // namespace core::assemble

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>

#include "core/internal/pkg/assemble/steps.h"
#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "ozt/index/index.h"

namespace core::assemble {

namespace errors = platform::errors;
using entitystate::Consistency;
using ozt::index::Index;

namespace {

// The consistency indexes of the entity's records, read from its entity file without the records'
// data: their consistency index travels in their meta.
std::shared_ptr<Consistency> ReadConsistency(const Context& ctx, model::Entity& entity) {
  if (!entity.File) throw errors::Errorf("entity {} has no entity file", entity.ID);
  auto state = std::make_shared<Consistency>();
  model::DecodeOptions without_data;
  without_data.skip_record_data = true;
  model::RecordSequence records = entity.File->PeekRecords(ctx, without_data);
  while (std::optional<plugin_api::Record> record = records.Next()) {
    if (record->Meta) {
      state->Append(record->ID, record->Meta->Version, record->Meta->ConsistencyIndex);
    } else {
      state->Append(record->ID, 0, {});
    }
  }
  return state;
}

// The IDs whose record in state is older than the newest version seen before: those records are
// not compared. Versions seen before are the submitted ones and those of the entities tested
// earlier in this filter (the newest of each ID).
std::vector<std::string> PassedOver(const Consistency& state,
                                    const std::map<std::string, int64_t>& submitted,
                                    const std::vector<const Consistency*>& earlier) {
  std::vector<std::string> out;
  auto pass = [&out](const std::string& id) {
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  };
  for (const auto& [id, version] : submitted) {
    if (int64_t held = state.VersionOf(id); held >= 0 && held < version) pass(id);
  }
  for (const Consistency* other : earlier) {
    // Walk the smaller of the two ID sets.
    const bool walk_other = other->Counting().size() < state.Counting().size();
    const Consistency& walked = walk_other ? *other : state;
    const Consistency& probed = walk_other ? state : *other;
    for (const auto& [id, position] : walked.Counting()) {
      int64_t in_probed = probed.VersionOf(id);
      if (in_probed < 0) continue;
      int64_t mine = walk_other ? in_probed : walked.VersionAt(position);
      int64_t theirs = walk_other ? walked.VersionAt(position) : in_probed;
      if (mine < theirs) pass(id);
    }
  }
  return out;
}

// Strict order of candidates, best first, consistent with CmpBestEntity.
bool IsBetter(const std::shared_ptr<model::Entity>& a, const std::shared_ptr<model::Entity>& b) {
  return CmpBestEntity(*b, *a) == 1;
}

}  // namespace

void TakeCachedHeaders(const RunStates& states, const model::EntityList& entities) {
  if (!states.cache) return;
  for (const std::shared_ptr<model::Entity>& entity : entities) {
    if (!entity || (entity->Header && entity->Header->Graph && entity->Header->NodeCount() > 0)) {
      continue;
    }
    std::optional<entio::HeaderDigest> header_text;
    if (auto header = states.cache->TakeHeader(entity->S3Key, &header_text)) {
      entity->Header = std::move(header);
      // The entity's file holds the header this process wrote: reading past it needs no check.
      if (header_text && entity->File) entio::ExpectHeader(*entity->File, *header_text);
    }
  }
}

ConsistentMatches FilterInconsistentMatches(const Context& ctx, client::Store& store,
                                            model::EntityList entities,
                                            std::vector<ozt::HitGroups> hits,
                                            std::vector<plugin_api::Record>& records,
                                            RunStates& states) {
  const ozt::RuleSet& rule_set = store.consistency_rule_set;
  if (rule_set.IsAbsent()) return {std::move(entities), std::move(hits), {}};

  // The indexes every entity must agree with: the submitted records' (those made before the event
  // was queued are read where they are) and, once an entity is found consistent, its records'.
  // Indexes made here live in owned; accepted points into it or to the indexes made beforehand.
  std::deque<Index> owned;
  std::vector<const Index*> accepted;
  std::map<std::string, int64_t> submitted;
  for (plugin_api::Record& record : records) {
    matchable::RecordInput input = matchable::Record(record);
    const Index* idx = preindex::Find(store.preindexed.get(), rule_set, input);
    if (idx == nullptr) idx = &owned.emplace_back(rule_set.Index(ctx, input));
    if (!record.Meta) record.Meta.emplace();
    record.Meta->ConsistencyIndex = idx->AsStrings();
    accepted.push_back(idx);
    submitted[record.ID] = record.Meta->Version;
  }
  if (entities.empty()) return {std::move(entities), std::move(hits), {}};

  TakeCachedHeaders(states, entities);
  enrich::Header(ctx, entities);
  std::stable_sort(entities.begin(), entities.end(), IsBetter);

  ConsistentMatches out;
  std::vector<const Consistency*> earlier;
  for (size_t e = 0; e < entities.size(); ++e) {
    model::Entity& entity = *entities[e];
    std::shared_ptr<Consistency>& state = states.consistency[entity.ID];
    if (!state && states.cache) state = states.cache->TakeConsistency(entity.S3Key);
    if (!state) state = ReadConsistency(ctx, entity);
    // Every entity index must have a hit against every accepted index, the entity's own records
    // of outdated versions aside.
    const std::vector<std::string> passed_over = PassedOver(*state, submitted, earlier);
    bool consistent = true;
    for (const Index* theirs : accepted) {
      if (!state->AllHit(rule_set, *theirs, passed_over)) {
        consistent = false;
        break;
      }
    }
    earlier.push_back(state.get());
    if (consistent) {
      out.entities.push_back(entities[e]);
      // Later entities must also agree with this one's records.
      if (e + 1 < entities.size()) {
        std::vector<Index> mine;
        mine.reserve(accepted.size());
        for (const Index* idx : accepted) mine.push_back(*idx);
        std::vector<Index> merged =
            ozt::index::DedupAppend(std::move(mine), state->Indexes(passed_over));
        owned.assign(std::make_move_iterator(merged.begin()),
                     std::make_move_iterator(merged.end()));
        accepted.clear();
        for (const Index& idx : owned) accepted.push_back(&idx);
      }
      continue;
    }
    out.inconsistent.push_back(entity.ID);
    for (ozt::HitGroups& position_hits : hits) {
      position_hits.EraseIf(
          [&](const std::string& reference) { return entity.Header->HasNode(reference); });
    }
  }
  out.hits = std::move(hits);
  return out;
}

}  // namespace core::assemble

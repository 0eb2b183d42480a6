#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/internal/pkg/assemble/steps.h"
#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "ozt/index/index.h"

namespace core::assemble {

namespace errors = platform::errors;
using ozt::index::Index;

namespace {

Index IndexFromMeta(const plugin_api::Record& record) {
  Index idx;
  if (!record.Meta) return idx;
  for (const auto& [key, values] : record.Meta->ConsistencyIndex) {
    ozt::index::Values list;
    list.reserve(values.size());
    for (const std::string& value : values) list.emplace_back(value);
    idx.AddNewRaw(ozt::index::Key(key), std::move(list));
  }
  return idx;
}

// The entity's distinct record indexes when every one of them has a hit against every accepted
// index, else nullopt. Stored records are read without their data: their consistency index
// travels in their meta. versions (record ID -> newest version seen) is shared by all entities
// of one filter, so older versions of a record are never compared.
std::optional<std::vector<Index>> IsValidEntityMatch(const Context& ctx,
                                                     const ozt::RuleSet& rule_set,
                                                     model::Entity& entity,
                                                     const std::vector<Index>& accepted,
                                                     std::map<std::string, int64_t>& versions) {
  std::vector<Index> entity_indexes;
  std::unordered_map<std::string, size_t> position;  // record ID -> entry of entity_indexes
  if (!entity.File) throw errors::Errorf("entity {} has no entity file", entity.ID);
  model::DecodeOptions without_data;
  without_data.skip_record_data = true;
  model::RecordSequence records = entity.File->PeekRecords(ctx, without_data);
  while (std::optional<plugin_api::Record> record = records.Next()) {
    int64_t version = record->Meta ? record->Meta->Version : 0;
    auto newest = versions.find(record->ID);
    if (newest != versions.end() && newest->second > version) continue;
    Index idx = IndexFromMeta(*record);
    auto [at, is_new] = position.try_emplace(record->ID, entity_indexes.size());
    if (is_new) {
      entity_indexes.push_back(std::move(idx));
    } else {
      entity_indexes[at->second] = std::move(idx);
    }
    versions[record->ID] = version;
  }
  entity_indexes = ozt::index::DedupAppend(std::move(entity_indexes), {});
  for (const Index& mine : entity_indexes) {
    for (const Index& theirs : accepted) {
      try {
        if (rule_set.Matches(mine, theirs).empty()) return std::nullopt;
      } catch (const errors::Error&) {
        return std::nullopt;  // a failed comparison counts as disagreement
      }
    }
  }
  return entity_indexes;
}

// Strict order of candidates, best first, consistent with CmpBestEntity.
bool IsBetter(const std::shared_ptr<model::Entity>& a, const std::shared_ptr<model::Entity>& b) {
  return CmpBestEntity(*b, *a) == 1;
}

}  // namespace

ConsistentMatches FilterInconsistentMatches(const Context& ctx, client::Store& store,
                                            model::EntityList entities, std::vector<ozt::Hits> hits,
                                            std::vector<plugin_api::Record>& records) {
  const ozt::RuleSet& rule_set = store.consistency_rule_set;
  if (rule_set.IsAbsent()) return {std::move(entities), std::move(hits), {}};

  std::vector<Index> accepted;
  std::map<std::string, int64_t> versions;
  for (plugin_api::Record& record : records) {
    matchable::RecordInput input = matchable::Record(record);
    Index idx = rule_set.Index(ctx, input);
    if (!record.Meta) record.Meta.emplace();
    record.Meta->ConsistencyIndex = idx.AsStrings();
    accepted.push_back(std::move(idx));
    versions[record.ID] = record.Meta->Version;
  }
  if (entities.empty()) return {std::move(entities), std::move(hits), {}};

  enrich::Header(ctx, entities);
  std::stable_sort(entities.begin(), entities.end(), IsBetter);

  ConsistentMatches out;
  for (const std::shared_ptr<model::Entity>& entity : entities) {
    std::optional<std::vector<Index>> own =
        IsValidEntityMatch(ctx, rule_set, *entity, accepted, versions);
    if (own) {
      out.entities.push_back(entity);
      accepted = ozt::index::DedupAppend(std::move(accepted), std::move(*own));
      continue;
    }
    out.inconsistent.push_back(entity->ID);
    for (ozt::Hits& position_hits : hits) {
      std::erase_if(position_hits,
                    [&](const auto& hit) { return entity->Header->HasNode(hit.first); });
    }
  }
  out.hits = std::move(hits);
  return out;
}

}  // namespace core::assemble

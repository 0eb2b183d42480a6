/*
 * Turns search hits or IDs into stored entities. The multi-search path collects the hits of each
 * input, reduces them to distinct record IDs, looks up the rows, drops hits on stale records, then
 * scores, sorts, cuts the page and attaches the entity files. The ID paths have no hits and go
 * from rows straight to entities. Plain and locking variants share their bodies and differ in the
 * look-up function handed in. Scores must be set before sorting, and the page cut before files are
 * attached.
 */
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/find/internal.h"
#include "core/internal/pkg/scores/hit_scorer.h"
#include "platform/context/work_meter.h"

namespace core::find {

namespace internal {

// Gives one entity per entry, in entry order. The builder's object is a candidate for the store's
// cache: where the ID is cached already, the earlier object comes back, so its fields may have
// moved on from the row passed here.
model::EntityList AsEntities(client::Store& store, const std::vector<model::EntityEntry>& entries) {
  model::EntityList entities;
  entities.reserve(entries.size());
  for (const model::EntityEntry& entry : entries) {
    entities.push_back(store.entity_cache.LoadOrStore(entry.ID, [&entry] {
      auto entity = std::make_shared<model::Entity>();
      entity->ID = entry.ID;
      entity->S3Key = entry.S3Key;
      entity->OldS3Key = entry.S3Key;
      entity->Lock = entry.Lock;
      entity->Header = model::NewEntityHeader();
      entity->Header->Created = entry.Created;
      entity->Header->Updated = entry.Updated;
      return entity;
    }));
  }
  return entities;
}

// Sets File anew on the shared entity, made from its current S3Key, and registers it so that the
// store's closer registry can close it.
void OpenEntityFiles(client::Store& store, const model::EntityList& entities) {
  for (const std::shared_ptr<model::Entity>& entity : entities) {
    entity->File = entio::Open(store.Deps().entity_loader, entity->S3Key);
    store.closer_registry.Add(entity->File);
  }
}

// One scorer is built from the whole result, because a score depends on the other entities in it.
// The score is written to the cached object, so other holders in this operation see it too.
void EnrichHitScore(const model::EntityList& entities,
                    const std::vector<model::EntityEntry>& entries,
                    const std::vector<model::RecordEntry>& hit_records) {
  const scores::HitScorer scorer = scores::NewHitScorer(entries, hit_records);
  for (const std::shared_ptr<model::Entity>& entity : entities) {
    entity->HitScore = scorer.Score(entity->ID);
  }
}

}  // namespace internal

namespace {

using internal::LookupFunc;

// The record ID of a hit key: the reference without its version.
std::string_view WithoutVersion(std::string_view reference) {
  // Without a colon find answers npos and substr keeps everything: "r2:2" gives "r2", "r1" stays
  // "r1". The view lives only as long as the characters behind the reference.
  return reference.substr(0, reference.find(':'));
}

client::Locking<MultiSearchResult> ByMultiSearch(const Context& ctx, client::Store& store,
                                                 const ozt::RuleSet& rule_set, const Inputs& inputs,
                                                 const std::vector<Option>& option_list,
                                                 const LookupFunc& lookup, bool grouped) {
  Options options = Apply(option_list);
  MultiSearchResult result;
  // Sized up front so that slot i belongs to input i, skipped or not, and so that the vector does
  // not grow while seen holds views into its elements.
  if (grouped) {
    result.hit_groups.resize(inputs.size());
  } else {
    result.hits.resize(inputs.size());
  }
  std::vector<std::string> record_ids;
  // Views into the hit keys, which stay in place in result.hits or result.hit_groups.
  std::unordered_set<std::string_view> seen;
  auto take = [&](const std::string& reference) {
    const std::string_view id = WithoutVersion(reference);
    // References are reduced to bare IDs first, so "r2" and "r2:2" ask for one row.
    if (seen.insert(id).second) record_ids.emplace_back(id);
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == nullptr) continue;
    if (grouped) {
      result.hit_groups[i] = internal::FindHitGroups(ctx, store, rule_set, *inputs[i]);
      const ozt::HitGroups& hits = result.hit_groups[i];
      for (size_t k = 0; k < hits.size(); ++k) take(hits.Reference(k));
    } else {
      result.hits[i] = internal::FindHits(ctx, store, rule_set, *inputs[i]);
      for (const auto& [reference, rules] : result.hits[i]) take(reference);
    }
  }
  // Without hits there is no look-up and no lock, but the result still has one empty slot per
  // input.
  if (record_ids.empty()) return result;
  // What a request's reads cost grows with the records they match: a request that counts its
  // work (platform/context/work_meter.h) learns it here, before their entities are looked up.
  platform::context::ChargeWork(ctx, record_ids.size());

  client::Locking<internal::RecordRoad> found =
      internal::EntriesByRecordIDs(ctx, store, record_ids, options, lookup);
  if (const client::LockConflict* conflict = found.conflict()) return *conflict;
  const internal::RecordRoad& road = *found;
  // Hits on stale records lead to no entity and must go too. Only one of the two vectors has
  // slots, so one loop does nothing. Erasing destroys keys that seen points into: do not read seen
  // after this.
  if (!road.stale_records.empty()) {
    const std::unordered_set<std::string_view> stale(road.stale_records.begin(),
                                                     road.stale_records.end());
    auto on_stale = [&stale](std::string_view reference) {
      return stale.contains(WithoutVersion(reference));
    };
    for (ozt::HitGroups& hits : result.hit_groups) hits.EraseIf(on_stale);
    for (ozt::Hits& hits : result.hits) {
      std::erase_if(hits, [&](const auto& hit) { return on_stale(hit.first); });
    }
  }
  model::EntityList entities = internal::AsEntities(store, road.entries);
  if (options.hit_score) internal::EnrichHitScore(entities, road.entries, road.records);
  internal::SortEntities(entities, options);
  const int64_t count = internal::Paginate(entities, options);
  internal::OpenEntityFiles(store, entities);
  result.entities = std::move(entities);
  // The look-up may load only the page: page 2 of size 5 over 25 entities loads 5 rows, yet the
  // total must be 25. Hence the larger of both counts.
  result.total = std::max(road.count, count);
  return result;
}

client::Locking<model::EntityList> ByIDs(const Context& ctx, client::Store& store,
                                         const std::vector<std::string>& ids,
                                         const LookupFunc& lookup) {
  client::Locking<std::vector<model::EntityEntry>> entries =
      internal::EntriesByIDs(ctx, store, ids, lookup);
  if (const client::LockConflict* conflict = entries.conflict()) return *conflict;
  model::EntityList entities = internal::AsEntities(store, *entries);
  internal::OpenEntityFiles(store, entities);
  return entities;
}

}  // namespace

SearchResult Entities(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                      ozt::Input& input, const std::vector<Option>& options) {
  // The dereference relies on the plain look-up giving no conflict. One input means one hits slot,
  // so front() exists even when nothing was hit.
  MultiSearchResult found =
      *ByMultiSearch(ctx, store, rule_set, Inputs{&input}, options, internal::Lookup, false);
  return SearchResult{std::move(found.entities), found.total, std::move(found.hits.front())};
}

MultiSearchResult EntitiesByMultiSearch(const Context& ctx, client::Store& store,
                                        const ozt::RuleSet& rule_set, const Inputs& inputs) {
  return *ByMultiSearch(ctx, store, rule_set, inputs, {}, internal::Lookup, false);
}

client::Locking<MultiSearchResult> EntitiesByMultiSearchAndLock(const Context& ctx,
                                                                client::Store& store,
                                                                const ozt::RuleSet& rule_set,
                                                                const Inputs& inputs) {
  return ByMultiSearch(ctx, store, rule_set, inputs, {}, internal::LookupLocked, true);
}

model::EntityList EntitiesByIDs(const Context& ctx, client::Store& store,
                                const std::vector<std::string>& ids) {
  return *ByIDs(ctx, store, ids, internal::Lookup);
}

client::Locking<model::EntityList> EntitiesByIDsAndLock(const Context& ctx, client::Store& store,
                                                        const std::vector<std::string>& ids) {
  return ByIDs(ctx, store, ids, internal::LookupLocked);
}

model::EntityList EntitiesByRecordIDs(const Context& ctx, client::Store& store,
                                      const std::vector<std::string>& record_ids) {
  // Default options request neither a page nor scores, so the entities of all the records come
  // back.
  Options options;
  internal::RecordRoad road =
      *internal::EntriesByRecordIDs(ctx, store, record_ids, options, internal::Lookup);
  model::EntityList entities = internal::AsEntities(store, road.entries);
  internal::OpenEntityFiles(store, entities);
  return entities;
}

}  // namespace core::find

/*
 * Matches an input against the dedup rules of each mutation rule set group and resolves the hits
 * to at most one existing entity per group. Rule hits yield record references, one reference at a
 * time is looked up, and the first that leads to an entity wins. Both public entry points share
 * this path and differ in the lookup function they pass, which decides whether a lock conflict can
 * come back instead of a result.
 */
#include <set>

#include "core/internal/pkg/find/internal.h"

namespace core::find {

namespace {

using internal::LookupFunc;

struct Selection {
  std::vector<std::string> ids;      // hit record references selected
  ozt::Hits hits;                    // their rule scores
  std::vector<std::string> further;  // the other references not ignored
};

// With one hit record and nothing ignored yet, that record; otherwise the lowest reference not
// ignored (hits are keyed in byte order), the others left as further references.
Selection SelectDuplicateHit(const ozt::Hits& hits, const std::set<std::string>& ignore) {
  Selection selection;
  // A lone hit leaves further empty, so the caller stops after one failed lookup.
  if (hits.size() <= 1 && ignore.empty()) {
    for (const auto& [reference, rules] : hits) selection.ids.push_back(reference);
    selection.hits = hits;
    return selection;
  }
  for (const auto& [reference, rules] : hits) {
    if (ignore.contains(reference)) continue;
    if (selection.ids.empty()) {
      selection.ids.push_back(reference);
      selection.hits.emplace(reference, rules);
    } else {
      selection.further.push_back(reference);
    }
  }
  return selection;
}

struct GroupDuplicate {
  std::shared_ptr<model::Entity> entity;
  ozt::Hits hits;
  std::vector<std::string> further;
};

// Tries references in byte order until one yields an entity. With hits a, b and c where a yields
// none, the second pass ignores a, selects b and returns c as further. A null entity means no
// duplicate.
client::Locking<GroupDuplicate> FindGroupDuplicate(const Context& ctx, client::Store& store,
                                                   const ozt::RuleSet& dedup, ozt::Input& input,
                                                   const Options& options,
                                                   const LookupFunc& lookup) {
  const ozt::Hits hits = internal::FindHits(ctx, store, dedup, input);
  if (hits.empty()) return GroupDuplicate();
  std::set<std::string> ignore;
  while (true) {
    Selection selection = SelectDuplicateHit(hits, ignore);
    std::vector<std::string> record_ids;
    record_ids.reserve(selection.ids.size());
    for (const std::string& reference : selection.ids) {
      // Keeps the part before the first colon, so "12:0" gives "12"; without a colon the whole
      // reference is used.
      record_ids.push_back(reference.substr(0, reference.find(':')));
    }
    Options road_options = options;
    client::Locking<internal::RecordRoad> road =
        internal::EntriesByRecordIDs(ctx, store, record_ids, road_options, lookup);
    // A conflict ends the search at once; later references are not tried.
    if (const client::LockConflict* conflict = road.conflict()) return *conflict;
    model::EntityList entities = internal::AsEntities(store, road->entries);
    if (!entities.empty()) {
      internal::OpenEntityFiles(store, {entities.front()});
      return GroupDuplicate{entities.front(), std::move(selection.hits),
                            std::move(selection.further)};
    }
    // The selected record lies in an ignored entity: try the next one.
    if (selection.further.empty()) return GroupDuplicate();
    // Each pass adds one new reference, which guarantees that the loop ends.
    ignore.insert(selection.ids.begin(), selection.ids.end());
  }
}

client::Locking<DuplicateResult> DuplicateWith(const Context& ctx, client::Store& store,
                                               ozt::Input& input,
                                               const std::vector<Option>& option_list,
                                               const LookupFunc& lookup) {
  const Options options = Apply(option_list);
  DuplicateResult result;
  for (const auto& [group, rule_sets] : store.mutation_rule_set_groups) {
    client::Locking<GroupDuplicate> group_found =
        FindGroupDuplicate(ctx, store, rule_sets.Dedup, input, options, lookup);
    // A conflict in one group discards the results gathered from earlier groups.
    if (const client::LockConflict* conflict = group_found.conflict()) return *conflict;
    GroupDuplicate& found = *group_found;
    // Groups without a duplicate still get an entry, with a null entity and empty hits.
    result.entities[group] = std::move(found.entity);
    result.hits[group] = std::move(found.hits);
    result.further_ids.insert(result.further_ids.end(), found.further.begin(), found.further.end());
  }
  return result;
}

}  // namespace

DuplicateResult Duplicate(const Context& ctx, client::Store& store, ozt::Input& input,
                          const std::vector<Option>& options) {
  // Dereferenced without a conflict check, so the lookup passed here must not report one.
  return *DuplicateWith(ctx, store, input, options, internal::Lookup);
}

client::Locking<DuplicateResult> DuplicateAndLock(const Context& ctx, client::Store& store,
                                                  ozt::Input& input,
                                                  const std::vector<Option>& options) {
  return DuplicateWith(ctx, store, input, options, internal::LookupLocked);
}

}  // namespace core::find

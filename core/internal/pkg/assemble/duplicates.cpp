#include "core/internal/pkg/assemble/earlier_values.h"
#include "core/internal/pkg/assemble/steps.h"
#include "core/internal/pkg/find/find.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "plugin-api/record_id.h"

namespace core::assemble {

namespace {

// A new version's deduplicate rules naturally hit its own earlier version (same deduplication
// fields). Taken as a duplicate, the new version would not be indexed, and once the outdated
// version is disassembled its old index values would move onto the new one: the new version
// would be found by its old values only. So an own earlier version is never the original.
void DropOwnVersions(ozt::Hits& hits, const std::string& record_id) {
  std::erase_if(
      hits, [&](const auto& hit) { return plugin_api::ParseRecordID(hit.first).ID == record_id; });
}

template <typename List>
List& PositionsOf(std::map<std::string, List>& per_group, const std::string& group, size_t n) {
  List& list = per_group[group];
  if (list.size() < n) list.resize(n);
  return list;
}

}  // namespace

client::Locking<std::vector<std::string>> CollectDuplicates(
    const Context& ctx, client::Store& store, const DuplicateFunc& duplicate_func,
    Participants& participants, const std::set<std::string>& inconsistent) {
  std::vector<plugin_api::Record>& records = participants.Records;
  const size_t n = records.size();
  std::vector<std::string> further;
  // Per group: the earlier records' index values, filled as far as a comparison needs them.
  std::map<std::string, EarlierValues> earlier_of;
  for (size_t i = 0; i < n; ++i) {
    matchable::RecordInput input = matchable::Record(records[i]);
    client::Locking<find::DuplicateResult> duplicate =
        duplicate_func(ctx, store, input, {find::WithIgnoreEntitiesSet(inconsistent)});
    if (const client::LockConflict* conflict = duplicate.conflict()) return *conflict;
    find::DuplicateResult& found = *duplicate;
    further.insert(further.end(), found.further_ids.begin(), found.further_ids.end());
    for (auto& [group, entity] : found.entities) {
      ozt::Hits hits = std::move(found.hits[group]);
      DropOwnVersions(hits, records[i].ID);
      if (hits.empty()) entity = nullptr;
      if (entity) {
        participants.AppendMatches({entity});
      } else if (i > 0) {
        // Nothing stored: the first earlier record of the batch that this one duplicates, found
        // by one comparison with all of them.
        const client::RuleSetGroup& rules = store.mutation_rule_set_groups.at(group);
        EarlierValues& earlier = earlier_of[group];
        earlier.AddUpTo(i, [&](size_t j) { return &participants.IndexOf(ctx, j, rules.Index); });
        const ozt::index::Index& current = participants.IndexOf(ctx, i, rules.Dedup);
        ozt::index::IndexView view;
        earlier.ViewInto(current, view);
        ozt::Hits all;
        if (view.size() > 0) all = rules.Dedup.Matches(view, current);
        hits.clear();
        for (size_t j = 0; j < i && !all.empty(); ++j) {
          auto first = all.find(records[j].IDWithVersion());
          if (first == all.end()) continue;
          hits.insert(all.extract(first));
          break;
        }
      }
      PositionsOf(participants.DuplicatesOf, group, n)[i] = entity;
      PositionsOf(participants.DuplicateHits, group, n)[i] = std::move(hits);
    }
  }
  return further;
}

}  // namespace core::assemble

/*
 * Fills and reports the state that the steps of a run share. IndexOf keeps an index per rule set
 * and record, so the duplicate and link comparisons reuse each other's work. AllIDs renders
 * entities as their IDs and hits as nested objects.
 */
#include "core/internal/pkg/assemble/participants.h"

#include "core/internal/pkg/matchable/matchable.h"
#include "core/internal/pkg/preindex/preindex.h"

namespace core::assemble {

using platform::json::Json;

namespace {

// Keeps one entry per position, an empty object where there are no hits, so the array still lines
// up with the records: [{}, {"7:2": {"byName": 90}}] means that only the second record has a hit.
Json HitsJson(const std::vector<ozt::Hits>& list) {
  Json out = Json::array();
  for (const ozt::Hits& hits : list) {
    Json entry = Json::object();
    for (const auto& [reference, rules] : hits) {
      Json scores = Json::object();
      for (const auto& [rule, score] : rules) scores[rule] = score;
      entry[reference] = std::move(scores);
    }
    out.push_back(std::move(entry));
  }
  return out;
}

Json GroupHitsJson(const std::map<std::string, std::vector<ozt::Hits>>& per_group) {
  Json out = Json::object();
  for (const auto& [group, list] : per_group) out[group] = HitsJson(list);
  return out;
}

// Converts the grouped hits first, so that both kinds of list look the same in the log.
Json GroupHitsJson(const std::map<std::string, std::vector<ozt::HitGroups>>& per_group) {
  Json out = Json::object();
  for (const auto& [group, list] : per_group) {
    std::vector<ozt::Hits> hits;
    hits.reserve(list.size());
    for (const ozt::HitGroups& groups : list) hits.push_back(groups.ToHits());
    out[group] = HitsJson(hits);
  }
  return out;
}

}  // namespace

void Participants::AppendMatches(const model::EntityList& entities) {
  // Only the first entry is tested, which makes a one-entry list holding null add nothing.
  if (entities.empty() || !entities.front()) return;
  Matches.insert(Matches.end(), entities.begin(), entities.end());
}

const ozt::index::Index& Participants::IndexOf(const platform::context::Context& ctx, size_t i,
                                               const ozt::RuleSet& rule_set) {
  // The address is the key, so two rule sets with equal rules still get separate lists.
  std::vector<std::shared_ptr<const ozt::index::Index>>& indexes = RecordIndexes[&rule_set];
  if (indexes.size() < Records.size()) indexes.resize(Records.size());
  std::shared_ptr<const ozt::index::Index>& index = indexes.at(i);
  if (!index) {
    matchable::RecordInput input = matchable::Record(Records[i]);
    if (const ozt::index::Index* made = preindex::Find(Preindexed.get(), rule_set, input)) {
      // An empty owner with a set pointer makes a view that frees nothing. It counts as filled in
      // the test above, and it relies on Preindexed keeping the index alive.
      index = std::shared_ptr<const ozt::index::Index>(std::shared_ptr<const ozt::index::Index>(),
                                                       made);
    } else {
      index = std::make_shared<const ozt::index::Index>(rule_set.Index(ctx, input));
    }
  }
  // The index lies outside the list, so the reference, and the text views EarlierValues takes from
  // it, stay valid when further indexes are added.
  return *index;
}

Json Participants::AllIDs() const {
  Json record_ids = Json::array();
  for (const plugin_api::Record& record : Records) record_ids.push_back(record.ID);
  Json duplicates_of = Json::object();
  for (const auto& [group, entities] : DuplicatesOf) duplicates_of[group] = entities.IDs();
  Json per_match = Json::object();
  for (const auto& [id, others] : MentionedInBansPerMatch) per_match[id] = others;
  return Json{{"recordIDs", std::move(record_ids)},
              {"recordHits", GroupHitsJson(RecordHits)},
              {"matchesIDs", Matches.IDs()},
              {"duplicatesOfIDs", std::move(duplicates_of)},
              {"duplicateHits", GroupHitsJson(DuplicateHits)},
              {"mentionedInBans", MentionedInBans.IDs()},
              {"mentionedInBansPerMatch", std::move(per_match)}};
}

}  // namespace core::assemble

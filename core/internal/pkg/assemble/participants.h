// What one assembly run gathers before it decides: the submitted records, the stored records they
// link to and duplicate, the candidate entities, and the entities that the candidates' connection
// bans name.
//
// Per-group lists (RecordHits, DuplicatesOf, DuplicateHits) hold one entry per record position
// once a group is filled; an empty hit map or a null entity means "none at this position". Hit
// keys and graph nodes are record references ("id" for version 0, else "id:version").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/cache/entitystate/cache.h"
#include "core/internal/pkg/preindex/preindex.h"
#include "core/pkg/model/entity.h"
#include "ozt/hit_groups.h"
#include "ozt/index/index.h"
#include "ozt/rule_set.h"
#include "platform/context/context.h"
#include "platform/json/json.h"
#include "plugin-api/record.h"

namespace core::assemble {

// The derived state of a run's entities: what the run took from the entity-state cache, or read
// from the entity files in its place.
struct RunStates {
  std::shared_ptr<entitystate::Cache> cache;  // null: the run takes nothing and puts nothing
  std::map<std::string, std::shared_ptr<entitystate::Consistency>> consistency;  // by entity ID
};

struct Participants {
  // The submitted records in submission order, versions raised where a version is stored.
  std::vector<plugin_api::Record> Records;
  // The records' indexes made before their event was queued (the store's); null: none.
  std::shared_ptr<const preindex::Indexes> Preindexed;
  // Per mutation group: the stored records each record links to, without inconsistent entities',
  // grouped by their rules and scores.
  std::map<std::string, std::vector<ozt::HitGroups>> RecordHits;
  // The candidate entities, each once.
  model::EntityList Matches;
  // Per group: the stored entity holding the record each record duplicates.
  std::map<std::string, model::EntityList> DuplicatesOf;
  // Per group: the hits naming the record each record duplicates.
  std::map<std::string, std::vector<ozt::Hits>> DuplicateHits;
  // The entities the candidates' bans name, headers loaded.
  model::EntityList MentionedInBans;
  // Record ID -> stored version, for every submitted record already stored.
  std::map<std::string, int64_t> OutdatedRecordVersions;
  // Record ID -> entity ID; set only when the whole batch is ignored.
  std::map<std::string, std::string> IgnoredRecordLocations;
  // Further duplicated record references to reassemble later; distinct, in byte order.
  std::vector<std::string> RectificationCandidates;
  // Candidate entity ID -> the other-entity IDs of its bans (for the debug log).
  std::map<std::string, std::vector<std::string>> MentionedInBansPerMatch;
  // Per rule set (by address) and record position: the record's index, filled by IndexOf (one
  // made before the event was queued is viewed, not owned).
  std::map<const ozt::RuleSet*, std::vector<std::shared_ptr<const ozt::index::Index>>>
      RecordIndexes;
  // The entities' derived state, taken from the cache or read.
  RunStates States;

  // Appends the entities unless the list is empty or its first entry is absent.
  void AppendMatches(const model::EntityList& entities);
  // The participants as IDs, for the debug log.
  platform::json::Json AllIDs() const;
  // The index of Records[i] under the rule set, computed on first use. Comparing the batch's
  // records pair by pair needs each record's index once per rule set, not once per pair: the
  // records do not change while they are compared, and indexing a record again within a run
  // gives the same index. The index made of the record before its event was queued (in
  // Preindexed) is taken when there is one. A failed indexing is thrown and not kept. The rule
  // set must outlive the participants.
  const ozt::index::Index& IndexOf(const platform::context::Context& ctx, size_t i,
                                   const ozt::RuleSet& rule_set);
};

}  // namespace core::assemble

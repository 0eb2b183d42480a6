// The single steps of an assembly run, shared by the files of this package and its tests.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/assemble/edgefilter/edgefilter.h"
#include "core/internal/pkg/assemble/participants.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "graph/graph.h"
#include "platform/context/context.h"
#include "plugin-api/record.h"

namespace core::assemble {

using platform::context::Context;

using edgefilter::kStaticRule;
inline constexpr uint8_t kStaticScore = 100;  // the score of every "STATIC" edge

// Participant gathering.

// Refuses an empty batch (e.MissingData) and a batch naming one ID twice (e.DuplicateIDs).
void VerifyRecords(const std::vector<plugin_api::Record>& records);

struct ExistingRecords {
  std::map<std::string, int64_t> stored_versions;       // record ID -> stored version
  std::map<std::string, int64_t> submitted_versions;    // record ID -> version as submitted
  std::vector<std::string> locations;                   // distinct entity IDs of stored records
  std::map<std::string, std::string> record_locations;  // record ID -> entity ID
};
// One record-repository read for the whole batch.
ExistingRecords CollectExistingRecords(const Context& ctx, client::Store& store,
                                       const std::vector<plugin_api::Record>& records);
// Every record is stored at the version the record carries. A stored version above it means the
// record was updated since the rectification was queued; one below it, that the record was
// disassembled and submitted again since: either way the stored data is newer than the event's.
bool IsValidStateRectification(const std::vector<plugin_api::Record>& records,
                               const ExistingRecords& existing);
// The records of `stale` were stored in an entity that is gone (their rows were stale): they
// count as new again, at the version they were submitted with, and leave stored_versions.
void ForgetVersionsOf(const std::vector<std::string>& stale,
                      std::vector<plugin_api::Record>& records, ExistingRecords& existing);
// Every stored record gets the stored version plus one.
void IncreaseRecordVersions(std::vector<plugin_api::Record>& records,
                            const std::map<std::string, int64_t>& stored_versions);

struct ConsistentMatches {
  model::EntityList entities;             // the consistent entities, best first
  std::vector<ozt::HitGroups> hits;       // per position, without hits on inconsistent entities
  std::vector<std::string> inconsistent;  // IDs of the dropped entities
};
// Drops the entities that disagree with the records (or with a better entity kept before them)
// under the store's consistency rule set; stores each record's consistency index in its meta.
// The entities' headers and consistency states come from states (taken from its cache when it has
// one) or from their entity files; the states read are left in states.
ConsistentMatches FilterInconsistentMatches(const Context& ctx, client::Store& store,
                                            model::EntityList entities,
                                            std::vector<ozt::HitGroups> hits,
                                            std::vector<plugin_api::Record>& records,
                                            RunStates& states);
// Gives each entity without a loaded header the header the cache keeps for its storage key; the
// entity's file is told the header's digest where the cache knows it.
void TakeCachedHeaders(const RunStates& states, const model::EntityList& entities);

// Per record and group, the stored (else earlier submitted) record it duplicates; returns the
// further duplicated references that were not chosen; stops at the first lock conflict.
client::Locking<std::vector<std::string>> CollectDuplicates(
    const Context& ctx, client::Store& store, const DuplicateFunc& duplicate_func,
    Participants& participants, const std::set<std::string>& inconsistent);

// Rectification: the further references whose record is not in the batch, distinct and sorted;
// the stored records behind them (read from the first match holding each); and those not yet
// pending on the target, which become pending.
std::vector<std::string> SelectRectificationCandidates(
    std::vector<std::string> further, const std::vector<plugin_api::Record>& records);
std::vector<plugin_api::Record> FindRectificationCandidateRecords(const Context& ctx,
                                                                  const Participants& p);
std::vector<plugin_api::Record> FilterRectificationCandidates(
    model::Entity& target, std::vector<plugin_api::Record> candidates);

// Target choice.

// 1 when b is the better candidate (created earlier, or as early and with more records), else
// -1; never 0. Creation times are compared as instants.
int CmpBestEntity(const model::Entity& a, const model::Entity& b);
// The best entity of a non-empty list and the others, in list order of their demotion.
std::pair<std::shared_ptr<model::Entity>, model::EntityList> SelectEntity(
    const model::EntityList& entities);
// A new entity with a fresh ID, the storage key of version 1 (of a compressed file when
// compressed) and an empty header; no file.
std::shared_ptr<model::Entity> CreateEntity(bool compressed);

// Edges.

// "STATIC" edges between every pair of submitted records, i before j.
graph::EdgeList StaticEdges(const std::vector<plugin_api::Record>& records);
// A "STATIC" hit from each raised record to its stored version, in the group's RecordHits.
void AddEdgesToOutdatedRecordVersions(const std::vector<plugin_api::Record>& records,
                                      const std::map<std::string, int64_t>& stored_versions,
                                      const std::string& group, Participants& participants);
// Edges from each record to the stored records it hits.
graph::EdgeList HitEdges(const std::vector<std::string>& groups, const Participants& p);
// Link edges between the submitted records.
graph::EdgeList RecordsEdges(const Context& ctx, const client::RuleSetGroups& groups,
                             Participants& participants);
// The first match whose graph holds the reference, or null.
std::shared_ptr<model::Entity> EntityOf(const model::EntityList& matches,
                                        const std::string& reference);
// Adds the edges that the edge filters keep, the lower reference first.
void AddAllEdges(model::Entity& target, const graph::EdgeList& edges);
// The edges AddAllEdges would add for a list of edges followed by the hit edges (HitEdges), in
// the same order, collected without making an edge object per hit: a record joining a large entity
// hits every record of it. Collect before the candidates' graphs are merged (the hit edges name
// the entities as loaded) and add after. The participants must outlive it and stay unchanged.
class KeptEdges {
 public:
  // The edges of the list that the edge filters keep.
  void AddList(const graph::EdgeList& edges);
  // The hit edges that the edge filters keep.
  void AddHits(const std::vector<std::string>& groups, const Participants& p);
  // Adds the edges to the target's graph in the order collected.
  void AddTo(model::Entity& target) const;

 private:
  std::deque<std::string> texts_;  // texts the specs point to; a deque keeps them in place
  std::vector<graph::EdgeSpec> specs_;
};
void AddAllRecordIDs(model::Entity& target, const Participants& p);
void AddAllDuplicates(model::Entity& target, const Participants& p);
void AddGroupDuplicates(model::Entity& target, const std::string& duplicate, const ozt::Hits& hits,
                        const std::string& group);

// Connection bans.

// False (with a warning naming both entities and the batch's record IDs) when an earlier match
// bans a later one.
bool EnsureAllowedToConnect(const model::EntityList& matches,
                            const std::vector<plugin_api::Record>& records);
// Points the mentioned entities' bans on obsolete entities at the target and gives the target
// the obsolete entities' bans; returns the mentioned entities whose bans changed.
model::EntityList RewriteConnectionBan(model::Entity& target, const model::EntityList& obsolete,
                                       const model::EntityList& mentioned);
// Appends each ban whose other entity the entity does not ban yet.
void AddConnectionBans(model::Entity& entity, const model::ConnectionBans& bans);

}  // namespace core::assemble

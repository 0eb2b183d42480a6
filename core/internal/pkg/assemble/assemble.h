// The assembly of one batch of submitted records into the stored entities.
//
// A run first gathers its participants (the records, the stored records they link to and
// duplicate, the candidate entities) and then decides: the oldest candidate becomes the target,
// every other candidate is merged into it, or a new entity is made when there is none; the
// records join the target's graph with scored edges and duplicate relations. Nothing is stored
// here: the outcome is turned into an execution plan (Process) or shown as a preview.
//
// The same assembler serves real runs, which lock every entity they touch through the locking
// finders, and previews, which lock nothing; the difference lies only in the functions it is
// built with. Entity locks taken during a run stay listed in the store for the caller to release.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/assemble/participants.h"
#include "core/internal/pkg/find/find.h"
#include "core/pkg/api/entity_event.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "platform/context/context.h"
#include "plugin-api/dispatcher/event.h"
#include "plugin-api/record.h"

namespace core::assemble {

using platform::context::Context;

// The outcome of one run.
struct AssemblerResult {
  // The target with its merged, extended and compressed header; absent when the batch was ignored.
  std::shared_ptr<model::Entity> Entity;
  std::vector<plugin_api::Record> Records;  // the submitted records, versions raised
  // Per mutation group: the positions in Records of the records that duplicate nothing in that
  // group, ascending.
  std::map<std::string, std::vector<size_t>> IndexableRecords;
  std::optional<api::EntityEvent> EntityEvent;            // CREATE, UPDATE or MERGE of the target
  model::EntityList ObsoleteEntities;                     // candidates merged into the target
  model::EntityList UpdatedConnectionBans;                // entities whose bans now name the target
  std::map<std::string, int64_t> OutdatedRecordVersions;  // record ID -> stored version
  std::map<std::string, std::string> IgnoredRecordLocations;  // set only for an ignored batch
  std::vector<plugin_api::Record> RectificationCandidates;    // stored records to reassemble
};

// Joins sources (the target among them) and the additional records into the target.
using MergeFunc = std::function<void(
    const Context& ctx, const std::shared_ptr<model::Entity>& target,
    const model::EntityList& sources, const std::vector<plugin_api::Record>& additional_records)>;
using EntitiesByIDsFunc = std::function<model::EntityList(const Context& ctx, client::Store& store,
                                                          const std::vector<std::string>& ids)>;
using EntitiesByMultiSearchFunc = std::function<find::MultiSearchResult(
    const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
    const find::Inputs& inputs)>;
using DuplicateFunc =
    std::function<find::DuplicateResult(const Context& ctx, client::Store& store, ozt::Input& input,
                                        const std::vector<find::Option>& options)>;

class Assembler {
 public:
  Assembler(MergeFunc merge_func, EntitiesByIDsFunc entities_by_ids_func,
            EntitiesByMultiSearchFunc entities_by_multi_search_func, DuplicateFunc duplicate_func,
            std::vector<plugin_api::dispatcher::AssembleEventFlag> event_flags);

  // One run over the records. nullopt when there is nothing to assemble (an invalid state
  // rectification, or candidates kept apart by a connection ban). Throws e.DuplicateIDs for a
  // batch naming one ID twice, e.MissingData for an empty batch, and the finders', engine's and
  // entity files' errors unchanged.
  std::optional<AssemblerResult> Assemble(const Context& ctx, client::Store& store,
                                          std::vector<plugin_api::Record> records) const;

  // The two phases of Assemble (the context already carries the run's value-cache pool). The
  // participants' records move into the result.
  std::optional<Participants> CollectParticipants(const Context& ctx, client::Store& store,
                                                  std::vector<plugin_api::Record> records) const;
  AssemblerResult CreateOrModifyEntity(const Context& ctx, client::Store& store,
                                       Participants& participants) const;

  // True when the settings ask for record updates (client::Settings::update_records) or the run
  // rectifies state.
  bool IsRecordUpdatesEnabled(const client::Settings& settings) const;

  // Lets the runs take their entities' headers and consistency states from the cache instead of
  // reading them from the entity files. Only runs that lock the entities they take may use it
  // (what they take leaves the cache); the caller puts the written version back (PutWritten).
  void UseEntityStateCache(std::shared_ptr<entitystate::Cache> cache) {
    entity_states_ = std::move(cache);
  }

 private:
  bool HasFlag(std::string_view flag) const;

  MergeFunc merge_func_;
  EntitiesByIDsFunc entities_by_ids_func_;
  EntitiesByMultiSearchFunc entities_by_multi_search_func_;
  DuplicateFunc duplicate_func_;
  std::vector<plugin_api::dispatcher::AssembleEventFlag> event_flags_;  // of the queued event
  std::shared_ptr<entitystate::Cache> entity_states_;                   // null: not used
};

// The derived state of the version a run writes, ready to be filed once the version is stored.
struct WrittenState {
  std::string key;  // the storage key of the written version
  std::shared_ptr<model::EntityHeader> header;
  std::shared_ptr<entitystate::Consistency> consistency;  // null when not derivable
  size_t records = 0;
  // The written entity: once the version is stored, its file tells the header's digest.
  std::shared_ptr<model::Entity> entity;
};
// The written state of a run whose target is the only candidate (the new file holds the target's
// records and the submitted ones): the target's header and its consistency state with the
// submitted records appended. nullopt when the run took or read no state for the target, or
// merges entities.
std::optional<WrittenState> WrittenStateOf(const Participants& participants,
                                           const AssemblerResult& result);

Assembler NewAssembler(MergeFunc merge_func, EntitiesByIDsFunc entities_by_ids_func,
                       EntitiesByMultiSearchFunc entities_by_multi_search_func,
                       DuplicateFunc duplicate_func,
                       std::vector<plugin_api::dispatcher::AssembleEventFlag> event_flags);

// The merge function of previews: reads the records of every source from its entity file, then
// appends to the target's records those of each source other than the target, in source order,
// and the additional records. The first read failure is thrown (see enrich::Records).
void EnrichAndMergeEntities(const Context& ctx, const std::shared_ptr<model::Entity>& target,
                            const model::EntityList& sources,
                            const std::vector<plugin_api::Record>& additional_records);

}  // namespace core::assemble

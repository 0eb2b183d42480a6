/*
 * Turns a batch of submitted records into one new or changed entity, held in memory and returned
 * to the caller. CollectParticipants gathers what takes part: the entities already holding these
 * records, those found by each mutation group's search, duplicates and entities named in bans.
 * CreateOrModifyEntity then picks or creates the target, folds the other matches' graphs into it
 * and describes the outcome. Both work on one Participants value, whose records must stay put
 * while RecordInputs points into them. A lock conflict from a finder ends collecting at once, and
 * an empty optional means there is nothing to assemble.
 */
#include <cstdlib>
#include <set>

#include "core/internal/pkg/assemble/assemble.h"
#include "core/internal/pkg/assemble/steps.h"
#include "core/internal/pkg/enrich/enrich.h"
#include "core/internal/pkg/find/find.h"
#include "core/internal/pkg/matchable/matchable.h"
#include "ozt/pin/pin.h"
#include "platform/log/log.h"

namespace core::assemble {

namespace log = platform::log;

namespace {

// The engine inputs of a batch: the records' matchable forms, wrapped so that resolvers may write
// values back into the records. The records must neither move nor die while this lives.
class RecordInputs {
 public:
  explicit RecordInputs(std::vector<plugin_api::Record>& records) {
    // Reserving first is what keeps the addresses taken in the loop valid: a push that outgrew the
    // capacity would move the elements and leave pointers_ dangling.
    base_.reserve(records.size());
    modifiable_.reserve(records.size());
    for (plugin_api::Record& record : records) {
      base_.push_back(matchable::Record(record));
      modifiable_.emplace_back(base_.back());
      pointers_.push_back(&modifiable_.back());
    }
  }
  // A copy's pointers_ would still refer to the modifiable_ of the object it was copied from, so
  // copying is ruled out.
  RecordInputs(const RecordInputs&) = delete;
  RecordInputs& operator=(const RecordInputs&) = delete;

  const find::Inputs& Pointers() const { return pointers_; }

 private:
  std::vector<matchable::RecordInput> base_;      // one per record, never reallocated
  std::vector<ozt::ModifiableInput> modifiable_;  // wraps base_, never reallocated
  find::Inputs pointers_;                         // into modifiable_
};

// Keeps the order of submission; an ID submitted twice is listed twice.
std::vector<std::string> StoredIDs(const std::vector<plugin_api::Record>& records,
                                   const std::map<std::string, int64_t>& stored_versions) {
  std::vector<std::string> ids;
  for (const plugin_api::Record& record : records) {
    if (stored_versions.contains(record.ID)) ids.push_back(record.ID);
  }
  return ids;
}

// The hits of a multi-search per record position (n of them), grouped: the locking finder gives
// them grouped, a finder that gives them by record is grouped here.
std::vector<ozt::HitGroups> GroupedHits(find::MultiSearchResult& found, size_t n) {
  std::vector<ozt::HitGroups> hits = std::move(found.hit_groups);
  // Empty groups are taken to mean that the finder filled hits by record instead; if both are
  // empty, the resize below still yields n empty entries.
  if (hits.empty()) {
    hits.reserve(found.hits.size());
    for (const ozt::Hits& position_hits : found.hits) {
      hits.push_back(ozt::HitGroups::FromHits(position_hits));
    }
  }
  // Callers index the result by record position, so a short list is padded: with 3 records and 2
  // entries, position 2 gets an empty group.
  hits.resize(n);
  return hits;
}

// The IDs the matches' connection bans name, each once, in order; fills MentionedInBansPerMatch.
std::vector<std::string> CollectMentionedInBans(Participants& p) {
  // For example, matches banning {x, y} and {y, z} give mentioned = x, y, z, while the per-match
  // lists stay {x, y} and {y, z}.
  std::vector<std::string> mentioned;
  std::set<std::string> seen;
  for (const auto& match : p.Matches) {
    std::vector<std::string> others = match->Header->ConnectionBans.IDs();
    for (const std::string& other : others) {
      if (seen.insert(other).second) mentioned.push_back(other);
    }
    // Moved only after the loop above has read it. A match without bans gets an empty list here.
    p.MentionedInBansPerMatch[match->ID] = std::move(others);
  }
  return mentioned;
}

platform::json::Json EdgesJson(const graph::EdgeList& edges) {
  platform::json::Json out = platform::json::Json::array();
  for (const graph::EdgePtr& edge : edges) {
    auto [a, b, rule] = edge->ABR();
    out.push_back({{"a", a}, {"b", b}, {"rule", rule}, {"score", edge->Score()}});
  }
  return out;
}

}  // namespace

Assembler::Assembler(MergeFunc merge_func, EntitiesByIDsFunc entities_by_ids_func,
                     EntitiesByMultiSearchFunc entities_by_multi_search_func,
                     DuplicateFunc duplicate_func,
                     std::vector<plugin_api::dispatcher::AssembleEventFlag> event_flags)
    : merge_func_(std::move(merge_func)),
      entities_by_ids_func_(std::move(entities_by_ids_func)),
      entities_by_multi_search_func_(std::move(entities_by_multi_search_func)),
      duplicate_func_(std::move(duplicate_func)),
      event_flags_(std::move(event_flags)) {}

Assembler NewAssembler(MergeFunc merge_func, EntitiesByIDsFunc entities_by_ids_func,
                       EntitiesByMultiSearchFunc entities_by_multi_search_func,
                       DuplicateFunc duplicate_func,
                       std::vector<plugin_api::dispatcher::AssembleEventFlag> event_flags) {
  return Assembler(std::move(merge_func), std::move(entities_by_ids_func),
                   std::move(entities_by_multi_search_func), std::move(duplicate_func),
                   std::move(event_flags));
}

bool Assembler::HasFlag(std::string_view flag) const {
  for (const auto& f : event_flags_) {
    if (f == flag) return true;
  }
  return false;
}

// A rectification concerns a record that is already stored, so its flag permits updates even when
// the setting forbids them; otherwise CollectParticipants would return the batch as ignored.
bool Assembler::IsRecordUpdatesEnabled(const client::Settings& settings) const {
  return settings.update_records || HasFlag(plugin_api::dispatcher::kStateRectification);
}

std::optional<AssemblerResult> Assembler::Assemble(const Context& ctx, client::Store& store,
                                                   std::vector<plugin_api::Record> records) const {
  // One value-cache pool per run: every indexing and matching of the run shares it.
  Context run_ctx = ozt::pin::WithCachePool(ctx);
  std::optional<Participants> participants =
      *CollectParticipants(run_ctx, store, std::move(records));
  if (!participants) return std::nullopt;
  return CreateOrModifyEntity(run_ctx, store, *participants);
}

// Ends in one of three ways: a lock conflict for the caller to handle, an empty optional when the
// batch must not be assembled, or the participants. The steps build on each other: stored entities
// come first, then searches, duplicates, headers and finally the bans, which are read from the
// headers.
client::Locking<std::optional<Participants>> Assembler::CollectParticipants(
    const Context& ctx, client::Store& store, std::vector<plugin_api::Record> records) const {
  VerifyRecords(records);
  ExistingRecords existing = CollectExistingRecords(ctx, store, records);
  if (HasFlag(plugin_api::dispatcher::kStateRectification) &&
      !IsValidStateRectification(records, existing)) {
    return std::optional<Participants>();
  }
  // One stored ID is enough to have the whole batch ignored, new records included. The locations
  // travel in an otherwise empty Participants, which CreateOrModifyEntity recognises by them.
  if (!existing.stored_versions.empty() && !IsRecordUpdatesEnabled(store.Deps().settings)) {
    log::Warn()
        .Field("recordIDs", StoredIDs(records, existing.stored_versions))
        .Msg("records ignored, ID already exists");
    Participants ignored;
    ignored.IgnoredRecordLocations = std::move(existing.record_locations);
    return std::optional<Participants>(std::move(ignored));
  }
  IncreaseRecordVersions(records, existing.stored_versions);

  client::Locking<model::EntityList> stored = entities_by_ids_func_(ctx, store, existing.locations);
  if (const client::LockConflict* conflict = stored.conflict()) return *conflict;
  // Fewer entities than locations means that some record rows name an entity that no longer
  // exists. Those rows must be dealt with before the stored versions are used below.
  if (stored->size() < existing.locations.size()) {
    std::vector<std::string> ids;
    for (const auto& [id, location] : existing.record_locations) ids.push_back(id);
    client::Locking<std::vector<std::string>> stale = find::DropStaleRecordRows(
        ctx, store, ids, existing.locations, existing.locations, stored->IDs());
    if (const client::LockConflict* conflict = stale.conflict()) return *conflict;
    // The stored record a rectification is about went with its entity: nothing to rectify.
    if (HasFlag(plugin_api::dispatcher::kStateRectification)) return std::optional<Participants>();
    // Has to happen before records and stored_versions are handed to p, or the participants would
    // still refer to versions whose entity is gone.
    ForgetVersionsOf(*stale, records, existing);
  }

  Participants p;
  p.States.cache = entity_states_;
  p.Preindexed = store.preindexed;
  p.Records = std::move(records);
  p.OutdatedRecordVersions = existing.stored_versions;
  // Built only after the records have moved into p, because the inputs refer to the elements of
  // p.Records, and resolvers may write through them during the searches.
  RecordInputs inputs(p.Records);
  // Entities that hold an earlier version of a submitted record join directly, without passing
  // FilterInconsistentMatches here.
  p.AppendMatches(*stored);

  std::set<std::string> inconsistent;
  // Points at a key inside the store's rule set groups, so it stays valid as long as that
  // container is not changed.
  const std::string* last_group = nullptr;
  for (const auto& [group, rules] : store.mutation_rule_set_groups) {
    client::Locking<find::MultiSearchResult> searched =
        entities_by_multi_search_func_(ctx, store, rules.Link, inputs.Pointers());
    if (const client::LockConflict* conflict = searched.conflict()) return *conflict;
    find::MultiSearchResult& found = *searched;
    std::vector<ozt::HitGroups> hits = GroupedHits(found, p.Records.size());
    // Entities that contradict the records are dropped and their nodes erased from the hits, so no
    // edge to them can arise from this group's hit list.
    ConsistentMatches consistent = FilterInconsistentMatches(ctx, store, std::move(found.entities),
                                                             std::move(hits), p.Records, p.States);
    p.AppendMatches(consistent.entities);
    p.RecordHits[group] = std::move(consistent.hits);
    inconsistent.insert(consistent.inconsistent.begin(), consistent.inconsistent.end());
    last_group = &group;
  }
  // Without any mutation group there is no hit list to carry the version links; the records
  // then still join the entity of their stored version through the matches.
  if (last_group != nullptr) {
    // Runs after the loop, since the assignment to RecordHits[group] in there would overwrite
    // links added earlier.
    AddEdgesToOutdatedRecordVersions(p.Records, existing.stored_versions, *last_group, p);
  }

  client::Locking<std::vector<std::string>> duplicates =
      CollectDuplicates(ctx, store, duplicate_func_, p, inconsistent);
  if (const client::LockConflict* conflict = duplicates.conflict()) return *conflict;
  std::vector<std::string> further = std::move(*duplicates);
  // An entity can be found by its stored ID and again by several groups. Left in twice, it could
  // be merged with itself, and WrittenStateOf would no longer see a single match.
  p.Matches = p.Matches.Unique();
  p.RectificationCandidates = SelectRectificationCandidates(std::move(further), p.Records);
  // Cached headers go in before enrich::Header, and both precede the ban check, which reads each
  // match's header.
  TakeCachedHeaders(p.States, p.Matches);
  enrich::Header(ctx, p.Matches);

  if (!EnsureAllowedToConnect(p.Matches, p.Records)) return std::optional<Participants>();

  const std::vector<std::string> mentioned = CollectMentionedInBans(p);
  if (!mentioned.empty()) {
    client::Locking<model::EntityList> banned = entities_by_ids_func_(ctx, store, mentioned);
    if (const client::LockConflict* conflict = banned.conflict()) return *conflict;
    p.MentionedInBans = std::move(*banned);
    enrich::Header(ctx, p.MentionedInBans);
    // A ban that outlived the entity it names goes with this change (the target is saved).
    model::ForgetBansOnMissing(p.Matches, mentioned, p.MentionedInBans);
  }
  return std::optional<Participants>(std::move(p));
}

// Changes the participants as it goes: the target is usually one of the matches and is modified in
// place, and the records are moved into the result at the end. It must therefore run once per
// Participants.
AssemblerResult Assembler::CreateOrModifyEntity(const Context& ctx, client::Store& store,
                                                Participants& p) const {
  AssemblerResult result;
  // This result carries no entity and no event, just the places where the stored records live.
  if (!p.IgnoredRecordLocations.empty()) {
    result.IgnoredRecordLocations = p.IgnoredRecordLocations;
    return result;
  }
  std::vector<plugin_api::Record> candidates = FindRectificationCandidateRecords(ctx, p);

  graph::EdgeList edges = StaticEdges(p.Records);
  // Building this line costs as much as the batch's pairs; only build it when it is written.
  if (log::Enabled(log::Level::kDebug)) {
    log::Debug()
        .Field("participantIDs", p.AllIDs())
        .Field("staticEdges", EdgesJson(edges))
        .Msg("assembling entities");
  }
  std::vector<std::string> groups;
  for (const auto& [group, rules] : store.mutation_rule_set_groups) groups.push_back(group);
  // In list order: the "STATIC" edges, the hit edges, the record-pair edges.
  KeptEdges kept;
  // Edges are gathered here but reach the target only through AddTo, once the graphs of the other
  // matches have been merged in.
  kept.AddList(edges);
  kept.AddHits(groups, p);
  kept.AddList(RecordsEdges(ctx, store.mutation_rule_set_groups, p));

  std::shared_ptr<model::Entity> target;
  model::EntityList obsolete;
  if (p.Matches.empty()) {
    target = CreateEntity(store.Deps().settings.compress_entity_files);
  } else {
    std::tie(target, obsolete) = SelectEntity(p.Matches);
  }
  // Needs the target's ID, as bans naming an obsolete entity are redirected to it. The returned
  // entities are further ones whose bans changed.
  result.UpdatedConnectionBans = RewriteConnectionBan(*target, obsolete, p.MentionedInBans);

  model::EntityHeader& header = *target->Header;
  for (const auto& match : p.Matches) {
    if (match == target) continue;
    // The merged graph is assigned back on each pass, so with matches T, A and B the second merge
    // adds B to the union of T and A.
    header.Graph = header.Merge(*match->Header->Graph);
    header.PendingUpdates.insert(header.PendingUpdates.end(), match->Header->PendingUpdates.begin(),
                                 match->Header->PendingUpdates.end());
  }
  result.RectificationCandidates = FilterRectificationCandidates(*target, std::move(candidates));

  kept.AddTo(*target);
  AddAllRecordIDs(*target, p);
  AddAllDuplicates(*target, p);
  // Compressed after the last edge, record ID and duplicate has been added, and before Nodes() is
  // read for the event.
  header.Graph = header.Compress();

  // The merge function receives the target among the matches and has to skip it itself, as
  // EnrichAndMergeEntities does. p.Records must still be filled at this point.
  merge_func_(ctx, target, p.Matches, p.Records);

  for (size_t i = 0; i < p.Records.size(); ++i) {
    for (const auto& [group, hits] : p.DuplicateHits) {
      // A record counts as a duplicate in a group if its position has a hit; a position past the
      // end of the list has none. With three records and hits of sizes 0 and 2, positions 0 and 2
      // are indexable. A group absent from DuplicateHits gets no entry.
      bool is_duplicate = !hits.empty() && i < hits.size() && !hits[i].empty();
      if (!is_duplicate) result.IndexableRecords[group].push_back(i);
    }
  }

  api::EntityInfo info;
  info.ID = target->ID;
  info.RecordIDs = header.Nodes();
  // No match means create, at least one absorbed entity means merge, and a lone match that became
  // the target means update.
  if (p.Matches.empty()) {
    result.EntityEvent = api::NewCreateEntityEvent(info);
  } else if (!obsolete.empty()) {
    result.EntityEvent = api::NewMergeEntityEvent(info, obsolete.IDs());
  } else {
    result.EntityEvent = api::NewUpdateEntityEvent(info);
  }

  result.Entity = target;
  result.Records = std::move(p.Records);
  result.ObsoleteEntities = std::move(obsolete);
  result.OutdatedRecordVersions = p.OutdatedRecordVersions;
  return result;
}

// Gives a state only when a single existing entity was updated; a created or merged entity yields
// nothing.
std::optional<WrittenState> WrittenStateOf(const Participants& p, const AssemblerResult& result) {
  if (!result.Entity || !result.Entity->Header) return std::nullopt;
  if (p.Matches.size() != 1 || p.Matches.front() != result.Entity) return std::nullopt;
  WrittenState written{.key = result.Entity->S3Key,
                       .header = result.Entity->Header,
                       .records = result.Entity->Header->NodeCount(),
                       .entity = result.Entity};
  // Present only if the consistency filter looked at this entity during the run.
  if (auto it = p.States.consistency.find(result.Entity->ID); it != p.States.consistency.end()) {
    // The object is shared with p.States, so the appends below change it there too, and a second
    // call would append the records again.
    written.consistency = it->second;
    for (const plugin_api::Record& record : result.Records) {
      if (record.Meta) {
        written.consistency->Append(record.ID, record.Meta->Version, record.Meta->ConsistencyIndex);
      } else {
        written.consistency->Append(record.ID, 0, {});
      }
    }
  }
  return written;
}

void EnrichAndMergeEntities(const Context& ctx, const std::shared_ptr<model::Entity>& target,
                            const model::EntityList& sources,
                            const std::vector<plugin_api::Record>& additional_records) {
  enrich::Records(ctx, sources);
  for (const auto& source : sources) {
    // Compared by ID as well, since the same entity may have been loaded as a separate object. The
    // target's records thus stay in front, followed by the other sources in list order.
    if (source == target || source->ID == target->ID) continue;
    target->Records.insert(target->Records.end(), source->Records.begin(), source->Records.end());
  }
  target->Records.insert(target->Records.end(), additional_records.begin(),
                         additional_records.end());
}

}  // namespace core::assemble

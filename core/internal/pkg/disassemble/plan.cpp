/*
 * Builds the execution plan of one disassembly. PreparePlan first changes the entity's header in
 * memory, taking out the requested nodes and edges, and then splits the remaining graph: the first
 * part stays with the entity, and each further part becomes a new entity locked by the same run.
 * From the outcome (nothing changed, split, updated or gone) it queues the storage commands, and
 * AddClosingCommands queues those that have to come last. The header changes while the plan is
 * being built, so later steps see the reduced graph, and whatever they need from before must be
 * copied out first.
 */
#include <set>

#include "core/internal/pkg/disassemble/internal.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/api/entity_event.h"
#include "core/pkg/model/location.h"
#include "platform/uuid/uuid.h"

namespace core::disassemble::internal {

using plugin_api::dispatcher::DisassembleInput;

namespace {

// The link rules of every mutation group, under the name the entity graphs file the group's
// duplicates by ("default" is the empty name).
graph::RulesPerGroup RulesPerGroup(const client::Store& store) {
  graph::RulesPerGroup rules;
  for (const auto& [group, sets] : store.mutation_rule_set_groups) {
    // Indexing creates the group's entry even if no link rules follow, so a group without them is
    // present with an empty list instead of missing.
    std::vector<std::string>& ids = rules[group == "default" ? "" : group];
    if (sets.Link.IsAbsent()) continue;
    for (const auto& rule : sets.Link.Rules()) ids.push_back(rule->ID());
  }
  return rules;
}

std::vector<std::string> KeepNodesOf(const std::vector<std::string>& candidates,
                                     const graph::Graph& g) {
  std::vector<std::string> kept;
  for (const std::string& id : candidates) {
    if (g.HasNode(id)) kept.push_back(id);
  }
  return kept;
}

// A new entity over one split-off part of the graph, locked by the run.
std::shared_ptr<model::Entity> CreateEntity(const client::Store& store,
                                            std::shared_ptr<graph::Graph> part,
                                            const std::vector<std::string>& pending_updates) {
  auto entity = std::make_shared<model::Entity>();
  entity->ID = platform::uuid::New();
  entity->S3Key =
      model::NewEntityLocation(entity->ID, 1, store.Deps().settings.compress_entity_files);
  entity->Lock = store.lock;
  entity->Header = model::NewEntityHeaderWithGraph(std::move(part));
  entity->Header->PendingUpdates = KeepNodesOf(pending_updates, *entity->Header);
  return entity;
}

api::EntityInfo Info(const model::Entity& entity, std::vector<std::string> obsolete = {}) {
  return api::EntityInfo{.ID = entity.ID,
                         .RecordIDs = entity.Header->Nodes(),
                         .ObsoleteRecordIDs = std::move(obsolete),
                         .Insights = nullptr};
}

// Nodes removed as replaced duplicate originals are rewritten in the index, not deleted.
std::vector<std::string> IndexDeletions(const std::vector<std::string>& nodes,
                                        const graph::DuplicateRewrites& rewrites) {
  // Originals of all groups share one set, so a rewrite in a single group is enough to spare a
  // node. With nodes a and b and a rewrite of a to c, the set holds a, and only b is returned for
  // deletion.
  std::set<std::string> replaced;
  for (const auto& [group, originals] : rewrites) {
    for (const auto& [original, successor] : originals) replaced.insert(original);
  }
  std::vector<std::string> deletions;
  for (const std::string& node : nodes) {
    if (!replaced.contains(node)) deletions.push_back(node);
  }
  return deletions;
}

// The commands that end a disassembly that changes something, in order: the split-off records
// point to their new entities, the event goes out, the obsolete snapshots go, the locks of the
// entities that remain are released, and what is left of the disassembled entity is cleaned up.
void AddClosingCommands(execution::Plan& plan, const Participants& p,
                        const model::EntityList& new_entities, const api::EntityEvent& event,
                        bool survives) {
  plan.Add(commands::RewriteRecords(new_entities));
  plan.Add(commands::SendEntityEvents({event}));
  if (!p.OutdatedElsewhere.empty())
    plan.Add(commands::SendDisassembleOutdated(p.OutdatedElsewhere));
  auto [obsolete_entity_ids, obsolete_record_ids] = event.ObsoleteIDs();
  if (!obsolete_entity_ids.empty() || !obsolete_record_ids.empty()) {
    plan.Add(
        commands::DeleteSnapshots(std::move(obsolete_entity_ids), std::move(obsolete_record_ids)));
  }

  std::vector<std::string> release;
  // An entity that does not survive is left out of the releases; CleanUp receives it as an orphan
  // instead.
  if (survives) release.push_back(p.entity->ID);
  for (const std::string& id : new_entities.IDs()) release.push_back(id);
  for (const std::string& id : p.MentionedInBans.IDs()) release.push_back(id);
  plan.Add(commands::ReleaseLocks(release));

  model::EntityList orphans;
  if (!survives) orphans.push_back(p.entity);
  // The first argument is null exactly when orphans holds the entity, so CleanUp gets it in one
  // role and not in both.
  plan.Add(commands::CleanUp(survives ? p.entity.get() : nullptr, p.MentionedInBans, orphans,
                             p.RemovedRecordRows));
}

}  // namespace

std::unique_ptr<execution::Plan> PreparePlan(const std::shared_ptr<client::Store>& store,
                                             const DisassembleInput& request, Participants& p) {
  std::unique_ptr<execution::Plan> plan = execution::NewPlan(store);
  const bool compressed = store->Deps().settings.compress_entity_files;
  model::Entity& entity = *p.entity;
  model::EntityHeader& header = *entity.Header;
  // A copy taken before any removal: if nothing survives, the delete event has to name the nodes
  // the entity used to hold, and by then the header has lost them.
  const std::vector<std::string> nodes_before = header.Nodes();

  graph::RemoveNodesResult removed = header.RemoveNodes(RulesPerGroup(*store), p.RecordIDs);
  int64_t removed_edges = removed.removed_edges;
  for (const auto& [a, b] : p.Edges) removed_edges += header.RemoveEdges(a, b);
  header.Graph = header.Compress();

  // All three signs of a change must be absent to end here. A record without edges takes no edge
  // with it when it is removed, so a request that names records goes on to the full plan even with
  // zero removed edges.
  if (removed_edges == 0 && request.RecordIDs.empty() && removed.duplicate_rewrites.empty()) {
    plan->Add(commands::ReleaseLocks({entity.ID}));
    plan->Add(commands::ReleaseLocks(p.MentionedInBans.IDs()));
    plan->SetInt("deletedEdges", 0);
    plan->SetInt("deletedRecords", 0);
    plan->SetStrings("entityIDs", {entity.ID});
    return plan;
  }

  // The first part is the largest and stays the entity; an empty one means nothing survives.
  std::vector<std::shared_ptr<graph::Graph>> parts = header.Split();
  const bool survives = !parts.empty() && parts.front()->NodeCount() > 0;
  model::EntityList new_entities;
  commands::CommandList create_entries;
  if (survives) {
    // The reduced graph must be in place before the filter below, which asks the header for its
    // nodes.
    header.Graph = parts.front();
    // The full list is copied first because each new entity picks its own share from it. With
    // parts {a, b, c} and {d, e} and pending updates a, d and x, the entity keeps a, the new
    // entity gets d, and x is dropped because no part holds it.
    const std::vector<std::string> pending = header.PendingUpdates;
    header.PendingUpdates = KeepNodesOf(pending, header);
    for (size_t i = 1; i < parts.size(); ++i) {
      new_entities.push_back(CreateEntity(*store, parts[i], pending));
      create_entries.push_back(commands::CreateEntityEntry(*new_entities.back()));
    }
  }

  if (!removed.duplicate_rewrites.empty() || !p.RecordIDs.empty()) {
    plan->Add(commands::ModifyIndexes(removed.duplicate_rewrites,
                                      IndexDeletions(p.RecordIDs, removed.duplicate_rewrites)));
  }

  model::EntityList surviving = new_entities;
  if (survives) surviving.push_back(p.entity);

  const bool has_bans = !header.ConnectionBans.empty();
  // If the entity survives and nothing was split off, its bans can stay as they are. Otherwise
  // they are passed on to the outcome of the split, and the entities mentioned in them are updated
  // as well.
  if (has_bans && (!survives || !new_entities.empty())) {
    InheritConnectionBan(entity, survives, new_entities, p.MentionedInBans);
    plan->Add(commands::UpdateEntities(p.MentionedInBans, compressed));
  }
  if (request.CreateConnectionBan) CreateConnectionBan(request, surviving);

  std::optional<api::EntityEvent> event;
  if (survives && !new_entities.empty()) {
    commands::CommandPtr update = commands::UpdateEntityEntry(entity, compressed);
    // The save goes into the plan ahead of the rows, so that no row is written for a part that has
    // yet to be saved.
    plan->Add(commands::SaveSplitEntity(p.entity, new_entities));
    commands::CommandList rows = create_entries;
    rows.push_back(update);
    plan->Add(commands::CreateMultiCommand(rows));
    std::vector<api::EntityInfo> infos{Info(entity, request.RecordIDs)};
    for (const auto& part : new_entities) infos.push_back(Info(*part));
    event = api::NewSplitEntityEvent(std::move(infos));
  } else if (survives) {
    commands::CommandPtr update = commands::UpdateEntityEntry(entity, compressed);
    plan->Add(commands::SaveSplitEntity(p.entity, {}));
    plan->Add(update);
    event = api::NewUpdateEntityEvent(Info(entity, request.RecordIDs));
  } else {
    event = api::NewDeleteEntityEvent(api::EntityInfo{
        .ID = entity.ID, .RecordIDs = {}, .ObsoleteRecordIDs = nodes_before, .Insights = nullptr});
  }

  AddClosingCommands(*plan, p, new_entities, *event, survives);
  plan->SetInt("deletedEdges", removed_edges);
  plan->SetInt("deletedRecords", removed.removed_nodes);
  plan->SetStrings("entityIDs", surviving.IDs());
  return plan;
}

}  // namespace core::disassemble::internal

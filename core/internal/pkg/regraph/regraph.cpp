/*
 * Brings entities back in line with their graphs after records were filtered out. The options
 * first fill a list of filters, which run over the entities; then each entity with a graph loses
 * the nodes of its missing records and is split where the graph falls apart. Hits of removed
 * duplicates move to their successors before entities without a hit are dropped. Entities, headers
 * and hits are changed in place, so the caller's objects change too.
 */
#include "core/internal/pkg/regraph/regraph.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "insights/record/filter.h"
#include "ozt/engine.h"

namespace core::regraph {

namespace {

// The mutation group "default" is filed under the empty name inside entity graphs.
std::string GraphGroup(const std::string& group) { return group == "default" ? "" : group; }

// Rule IDs by graph group, gathered once per Regraph call: link serves the removal of nodes,
// search the rewriting of hits.
struct RuleGroups {
  graph::RulesPerGroup link;    // link rule IDs per graph group
  graph::RulesPerGroup search;  // "default" search rule IDs per graph group of the index rule set
};

// Skips absent rule sets. The table must have the link, index and search types, since at throws
// for a missing one.
RuleGroups ExtractGroups(const ozt::Engine& engine) {
  RuleGroups groups;
  const ozt::RuleSetTable& sets = engine.RuleSets();
  for (const auto& [group, rule_set] : sets.at(ozt::RuleSetLink)) {
    if (rule_set.IsAbsent()) continue;
    std::vector<std::string>& ids = groups.link[GraphGroup(group)];
    for (const auto& rule : rule_set.Rules()) ids.push_back(rule->ID());
  }
  // Index rule IDs to their group; of several groups holding one ID, the first by name.
  std::map<std::string, std::string> index_group;
  for (const auto& [group, rule_set] : sets.at(ozt::RuleSetIndex)) {
    if (rule_set.IsAbsent()) continue;
    for (const auto& rule : rule_set.Rules()) index_group.emplace(rule->ID(), GraphGroup(group));
  }
  const ozt::RuleSetGroups& search = sets.at(ozt::RuleSetSearch);
  if (auto it = search.find("default"); it != search.end() && !it->second.IsAbsent()) {
    for (const auto& rule : it->second.Rules()) {
      // Search rules are tied to index groups by equal rule ID: if group "g" has an index rule
      // "r", search rule "r" goes under "g". A search rule without an index rule of its ID goes
      // under the empty name.
      auto found = index_group.find(rule->ID());
      groups.search[found == index_group.end() ? "" : found->second].push_back(rule->ID());
    }
  }
  return groups;
}

// The records of the entity that are nodes of the graph, in list order.
std::vector<plugin_api::Record> RecordsOf(const std::vector<plugin_api::Record>& records,
                                          const graph::Graph& part) {
  const std::vector<std::string> nodes = part.Nodes();
  // Graph nodes are named by reference, such as "a:2", so records are matched by ID and version
  // together.
  const std::unordered_set<std::string> in_part(nodes.begin(), nodes.end());
  std::vector<plugin_api::Record> kept;
  for (const plugin_api::Record& r : records) {
    if (in_part.contains(r.IDWithVersion())) kept.push_back(r);
  }
  return kept;
}

// Moves the scores of each rewritten node to its successor, under the search rules of the
// rewrite's group, then drops the removed nodes. Scores under rules outside that group do not move
// and go with a removed node.
void RewriteHits(ozt::Hits& hits, const Recalculation& recalculation,
                 const graph::RulesPerGroup& rule_groups_search) {
  for (const auto& [group, rewrites] : recalculation.duplicate_rewrites) {
    auto rules = rule_groups_search.find(group);
    if (rules == rule_groups_search.end()) continue;
    for (const auto& [original, successor] : rewrites) {
      for (const std::string& rule : rules->second) {
        // Looked up again for each rule, because an earlier round may have erased the node's entry
        // along with its last score.
        auto original_hits = hits.find(original);
        if (original_hits == hits.end()) break;
        auto score = original_hits->second.find(rule);
        if (score == original_hits->second.end()) continue;
        // Replaces a score the successor already has under this rule.
        hits[successor][rule] = score->second;
        original_hits->second.erase(score);
        if (original_hits->second.empty()) hits.erase(original_hits);
      }
    }
  }
  // Comes last, since erasing the nodes first would lose the scores still to be moved.
  for (const std::string& node : recalculation.removed_nodes) hits.erase(node);
}

// One record with a hit is enough for the whole entity. Null hits count as no hit, so Regraph then
// keeps entities only if missed ones are to be kept.
bool HasHit(const model::Entity& entity, const ozt::Hits* hits) {
  if (hits == nullptr) return false;
  return std::any_of(
      entity.Records.begin(), entity.Records.end(),
      [hits](const plugin_api::Record& r) { return hits->contains(r.IDWithVersion()); });
}

}  // namespace

Option WithRecordFilter(std::vector<plugin_api::FilterCondition> conditions) {
  return [conditions = std::move(conditions)](Options& o) {
    // The filter owns a copy of the conditions and can outlive the option. The returned list is
    // new but holds the same entities, edited in place; null entries pass through and are skipped
    // later by Regraph.
    o.entity_filters.push_back([conditions](const model::EntityList& entities) {
      model::EntityList filtered;
      filtered.reserve(entities.size());
      for (const auto& entity : entities) {
        filtered.push_back(entity ? FilterRecords(entity, conditions) : entity);
      }
      return filtered;
    });
  };
}

Option WithRecordVersionFilter(RecordVersions versions) {
  return [versions = std::move(versions)](Options& o) {
    o.entity_filters.push_back([versions](const model::EntityList& entities) {
      model::EntityList filtered;
      filtered.reserve(entities.size());
      for (const auto& entity : entities) {
        filtered.push_back(entity ? FilterRecordVersions(entity, versions) : entity);
      }
      return filtered;
    });
  };
}

Option WithKeepMissedEntities() {
  return [](Options& o) { o.keep_missed_entities = true; };
}

// The entity must not be null; it is changed and returned, not copied.
std::shared_ptr<model::Entity> FilterRecords(std::shared_ptr<model::Entity> entity,
                                             const std::vector<plugin_api::FilterCondition>& c) {
  entity->Records = insights::record::Filter(entity->Records, c);
  return entity;
}

// Removes the listed versions and leaves records whose ID is not listed. With "a" listed for 0 and
// 2, records "a" and "a:2" go while "a:3" stays.
std::shared_ptr<model::Entity> FilterRecordVersions(std::shared_ptr<model::Entity> entity,
                                                    const RecordVersions& versions) {
  std::erase_if(entity->Records, [&versions](const plugin_api::Record& r) {
    auto listed = versions.find(r.ID);
    if (listed == versions.end()) return false;
    // A record without Meta counts as version 0.
    const int64_t version = r.Meta ? r.Meta->Version : 0;
    return std::find(listed->second.begin(), listed->second.end(), version) != listed->second.end();
  });
  return entity;
}

// Needs an entity with a header and a graph. Nodes without a remaining record are removed, then
// the graph is split. If entity "e" with nodes a, b and c splits into {a, b} and {c}, then "e"
// keeps a and b, and a new entity "e:1" gets c.
Recalculation Recalculate(const std::shared_ptr<model::Entity>& entity,
                          const graph::RulesPerGroup& rule_groups_link) {
  Recalculation result;
  model::EntityHeader& header = *entity->Header;
  std::unordered_set<std::string> kept;
  for (const plugin_api::Record& r : entity->Records) kept.insert(r.IDWithVersion());
  for (std::string& node : header.Nodes()) {
    if (!kept.contains(node)) result.removed_nodes.push_back(std::move(node));
  }
  if (!result.removed_nodes.empty()) {
    result.duplicate_rewrites =
        header.RemoveNodes(rule_groups_link, result.removed_nodes).duplicate_rewrites;
  }
  std::vector<std::shared_ptr<graph::Graph>> parts = header.Split();
  // The given entity takes the first part and so keeps its ID; taking the front relies on Split
  // returning at least one part.
  header.Graph = parts.front();
  result.parts.push_back(entity);
  if (parts.size() == 1) return result;

  // The full list is set aside before the entity's own is cut down, because the later parts pick
  // their records from it.
  std::vector<plugin_api::Record> all = std::move(entity->Records);
  entity->Records = RecordsOf(all, *parts.front());
  for (size_t i = 1; i < parts.size(); ++i) {
    auto part = std::make_shared<model::Entity>();
    part->ID = fmt::format("{}:{}", entity->ID, i);
    part->Records = RecordsOf(all, *parts[i]);
    part->Header = model::NewEntityHeaderWithGraph(parts[i]);
    result.parts.push_back(std::move(part));
  }
  return result;
}

// Without options the list comes back as it is, including entities that have no hit.
model::EntityList Regraph(const model::EntityList& entities, ozt::Hits* hits,
                          const client::Store& store, const std::vector<Option>& options) {
  if (options.empty()) return entities;
  Options applied;
  for (const Option& option : options) option(applied);

  model::EntityList current = entities;
  // Filters run in the order of their options, each on the result of the one before.
  for (const EntityFilter& filter : applied.entity_filters) current = filter(current);

  const RuleGroups groups = ExtractGroups(*store.Deps().ozt_engine);
  model::EntityList kept;
  kept.reserve(current.size());
  for (const auto& entity : current) {
    if (!entity) continue;
    if (!entity->Header || !entity->Header->Graph) {  // nothing read: nothing to recalculate
      if (applied.keep_missed_entities || HasHit(*entity, hits)) kept.push_back(entity);
      continue;
    }
    Recalculation recalculation = Recalculate(entity, groups.link);
    // Must precede the check below: a part may owe its only hit to a score just moved to a
    // successor.
    if (hits != nullptr) RewriteHits(*hits, recalculation, groups.search);
    for (auto& part : recalculation.parts) {
      if (applied.keep_missed_entities || HasHit(*part, hits)) kept.push_back(std::move(part));
    }
  }
  return kept;
}

}  // namespace core::regraph

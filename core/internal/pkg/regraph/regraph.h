// Recomputes the entities of one answer as the answer must show them: each entity's records are
// narrowed by entity filters (a record filter, the hiding of outdated record versions), the graph
// nodes of the dropped records are removed, and the graph's connected parts are answered as
// entities of their own. Nothing is stored.
//
// Part IDs: the first part is the largest and keeps the entity (and its ID); part i of the rest
// (counting from 1) is a new entity "<entity ID>:<i>" over its part of the graph, with a new header
// and no storage key, lock or file. Search hits follow: a hit on a removed duplicate original moves
// to its successor for the search rules of that duplicate group, hits of removed nodes are
// dropped, and a part is answered only when one of its records has a hit, unless missed entities
// are kept (look-ups).
//
// The call works in place on entities and hits that belong to the caller's request alone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "graph/graph.h"
#include "ozt/rule_set.h"
#include "plugin-api/filter.h"

namespace core::regraph {

// Replaces a list of entities by a new one; throws on failure.
using EntityFilter = std::function<model::EntityList(const model::EntityList&)>;

struct Options {
  std::vector<EntityFilter> entity_filters;  // in the order the options added them
  bool keep_missed_entities = false;         // answer parts without any hit
};

using Option = std::function<void(Options&)>;

// Record ID -> versions of that record to drop.
using RecordVersions = std::map<std::string, std::vector<int64_t>>;

// Narrows every entity's records by the record filter.
Option WithRecordFilter(std::vector<plugin_api::FilterCondition> conditions);
// Drops the listed record versions from every entity.
Option WithRecordVersionFilter(RecordVersions versions);
Option WithKeepMissedEntities();

// Without options the entities and hits are returned as they are. Otherwise the entity filters
// run in order over the list (the first failure is thrown), every entity is recalculated, hits
// (which may be absent) are rewritten in place, and the kept parts are returned in order. The
// store's engine supplies the link, index and "default" search rule sets.
model::EntityList Regraph(const model::EntityList& entities, ozt::Hits* hits,
                          const client::Store& store, const std::vector<Option>& options);

// Replaces the entity's records by those meeting every condition; returns the same entity.
std::shared_ptr<model::Entity> FilterRecords(std::shared_ptr<model::Entity> entity,
                                             const std::vector<plugin_api::FilterCondition>& c);
// Drops the records whose version (0 without meta) is listed for their ID; returns the entity.
std::shared_ptr<model::Entity> FilterRecordVersions(std::shared_ptr<model::Entity> entity,
                                                    const RecordVersions& versions);

struct Recalculation {
  model::EntityList parts;                      // the entity itself first
  std::vector<std::string> removed_nodes;       // in no particular order
  graph::DuplicateRewrites duplicate_rewrites;  // of the removal
};
// Removes the graph nodes that no record of the entity stands for (a removed duplicate original
// gives way to its successor under the group's link rules) and splits the graph into its parts.
Recalculation Recalculate(const std::shared_ptr<model::Entity>& entity,
                          const graph::RulesPerGroup& rule_groups_link);

}  // namespace core::regraph

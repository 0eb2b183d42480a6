// Stored entities turned into the entities of an answer: mapped to the plug-in API form with
// their records, hits, edges (at most kMaxEdges) and duplicates, scored, and with record versions
// removed from every ID the caller sees.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "ozt/rule_set.h"
#include "platform/context/context.h"
#include "plugin-api/entity.h"

namespace core::search {

// The most edges an answer carries per entity.
inline constexpr int64_t kMaxEdges = 20000;

// The entity in the core's form: six-field edges, versioned duplicate keys (both left out
// without links), and the hits (which may be absent) of its records keyed by record reference.
plugin_api::Entity MapEntity(const model::Entity& entity, const ozt::Hits* hits, bool links = true);

// Drops the versions from edges ("a:b:rule"), duplicate keys ("group:a", or "a" for the empty
// group) and their values, and hit keys. Keys that become equal have their lists joined.
void HideRecordVersions(plugin_api::Entity& entity);

// Maps every entity, computes the entity and consistency scores on the versioned forms, then
// hides the versions. When the store's features switch edges and duplicates both off, they are
// not listed, and the entity score is computed from the graph to the same value.
std::vector<plugin_api::Entity> Answer(const platform::context::Context& ctx,
                                       const client::Store& store,
                                       const model::EntityList& entities, const ozt::Hits* hits);

}  // namespace core::search

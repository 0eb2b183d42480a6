// The only road from an engine input or from IDs to stored entities.
//
// Every operation works inside one per-operation store and returns entities from the store's
// entity cache, so one operation sees one model::Entity per ID. An entity returned by a finder
// has its entity file attached (opened lazily, registered with the store's closer registry), but
// neither header nor records are read. The locking variants take each entity's lock for the
// store's lock ID and list it in the store's locked entities; they never wait: a lock held by
// another run stops them at once with the client::LockConflict they return, and locks taken
// before a conflict or a failure stay taken and listed, for the caller's plan to release. Failures
// are thrown: repository and engine errors unchanged, a short answer of a look-up as
// e.InvalidItemsAmount.
//
// Hits: ozt::Hits (or ozt::HitGroups) keyed by the candidates' record references (the ID, with
// ":version" where the version is not 0). "No hits" is an empty map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/find/options.h"
#include "core/pkg/client/locked.h"
#include "core/pkg/client/store.h"
#include "core/pkg/model/entity.h"
#include "core/pkg/model/entry.h"
#include "ozt/hit_groups.h"
#include "ozt/input.h"
#include "ozt/rule_set.h"
#include "platform/context/context.h"

namespace core::find {

using platform::context::Context;

// Engine inputs of a multi-search, borrowed for the call; a null entry is skipped.
using Inputs = std::vector<ozt::Input*>;

struct SearchResult {
  model::EntityList entities;  // the page
  int64_t total = 0;           // distinct entities holding a hit record, not ignored, before paging
  ozt::Hits hits;              // the hits of the input
};

struct MultiSearchResult {
  model::EntityList entities;
  int64_t total = 0;
  std::vector<ozt::Hits> hits;  // one per input position, empty where that input had none
  // As hits, grouped; the locking multi-search fills this in place of hits (then hits is empty).
  std::vector<ozt::HitGroups> hit_groups;
};

struct DuplicateResult {
  // Every mutation group of the store: the entity holding the duplicated record, or null.
  std::map<std::string, std::shared_ptr<model::Entity>> entities;
  // Every mutation group: the hits that led to the entity (empty when none).
  std::map<std::string, ozt::Hits> hits;
  // Further hit record references of all groups, in no fixed order.
  std::vector<std::string> further_ids;
};

// Searches with one input: its candidate hits, the entities holding them (hit scores, sorting and
// paging by the options) and the total count. An absent rule set finds nothing.
SearchResult Entities(const Context& ctx, client::Store& store, const ozt::RuleSet& rule_set,
                      ozt::Input& input, const std::vector<Option>& options = {});

// Searches with every present input; the entities holding any hit record, unsorted and unpaged.
MultiSearchResult EntitiesByMultiSearch(const Context& ctx, client::Store& store,
                                        const ozt::RuleSet& rule_set, const Inputs& inputs);
// As EntitiesByMultiSearch, every entity locked, the hits in hit_groups: a record joining a large
// entity hits most of its records alike, and the groups keep that once.
client::Locking<MultiSearchResult> EntitiesByMultiSearchAndLock(const Context& ctx,
                                                                client::Store& store,
                                                                const ozt::RuleSet& rule_set,
                                                                const Inputs& inputs);

// The entities of the distinct IDs, in no fixed order; every ID must be stored.
model::EntityList EntitiesByIDs(const Context& ctx, client::Store& store,
                                const std::vector<std::string>& ids);
// Locks the distinct IDs one after another. An ID without an entity (no row, or a row without an
// entity file: a ban or record row that outlived its entity) is left out, and no row of it stays.
client::Locking<model::EntityList> EntitiesByIDsAndLock(const Context& ctx, client::Store& store,
                                                        const std::vector<std::string>& ids);

// The entities holding the records; every record must be stored.
model::EntityList EntitiesByRecordIDs(const Context& ctx, client::Store& store,
                                      const std::vector<std::string>& record_ids);

// Per mutation group, the stored entity holding the record that the input duplicates (by the
// group's deduplicate rule set), the hits naming that record, and the further hit records.
// ignore_entities of the options excludes entities.
DuplicateResult Duplicate(const Context& ctx, client::Store& store, ozt::Input& input,
                          const std::vector<Option>& options = {});
// As Duplicate, the entity found locked.
client::Locking<DuplicateResult> DuplicateAndLock(const Context& ctx, client::Store& store,
                                                  ozt::Input& input,
                                                  const std::vector<Option>& options = {});

// The hits of a against b: a indexed with index_rule_set, b with search_rule_set, matched with
// search_rule_set; keyed by a's record reference. Absent rule sets give empty results.
ozt::Hits HitsBetween(const Context& ctx, ozt::Input& a, ozt::Input& b,
                      const ozt::RuleSet& index_rule_set, const ozt::RuleSet& search_rule_set);

// The record rows, in the order asked. Without ignore_unknown, a record that is not stored fails
// with e.InvalidItemsAmount.
std::vector<model::RecordEntry> LookupRecord(const Context& ctx, client::Store& store,
                                             const std::vector<std::string>& record_ids,
                                             bool ignore_unknown);
// After a locking look-up of the entities that record rows named left some out (`asked` against
// `found`: the others do not exist), reads the rows of record_ids again. A row that now names an
// entity outside `known` (every entity the rows named when first read) has moved since: a merge
// relocates the rows of the entity it folds in before it removes that entity, so the caller's
// view is out of date and the conflict answered has the caller's run repeated. Otherwise each row
// that still names a missing entity is stale: it is deleted and its record ID answered.
client::Locking<std::vector<std::string>> DropStaleRecordRows(
    const Context& ctx, client::Store& store, const std::vector<std::string>& record_ids,
    const std::vector<std::string>& known, const std::vector<std::string>& asked,
    const std::vector<std::string>& found);
// The distinct locations (entity IDs) of the rows, in no fixed order.
std::vector<std::string> UniqueLocations(const std::vector<model::RecordEntry>& entries);

// Makes sure the store's lock holds the entity (the entity repository's EnsureIsLocked), under
// the caller's context alone; another holder is the conflict returned.
[[nodiscard]] std::optional<client::LockConflict> EnsureEntityLocked(const Context& ctx,
                                                                     client::Store& store,
                                                                     const std::string& entity_id);

}  // namespace core::find

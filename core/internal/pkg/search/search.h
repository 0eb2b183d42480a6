// The read operations of the dispatcher: the search by parameters, the look-ups of an entity by
// its ID and of the entity holding a record, and the preview of a submission.
//
// Each operation works in a store of its own, derived from the base store, which closes the
// entity files it opened on every way out. Entity files are read only as far as the options need
// (nothing when records and edges are both off). Record filters and the hiding of outdated record
// versions regraph the entities, which may split them into parts. Answers carry record IDs
// without versions.
//
// Reads racing a plan that replaces entities answer the entities before or after the change:
// see read.h. Errors of the finder, the entity files, the assembler and regraphing are thrown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/internal/pkg/search/options.h"
#include "core/pkg/client/store.h"
#include "platform/context/context.h"
#include "plugin-api/entity.h"
#include "plugin-api/record.h"

namespace core::search {

using platform::context::Context;

// The most entities one search answers with their records or edges (a page, or every match
// without one); a search that would answer more is refused with an error naming the bound.
// Searches that read no entity file (only the entities' IDs and the total count) are not bound.
inline constexpr size_t kMaxReadEntities = 5000;

// The work a search charges the request's meter (platform/context/work_meter.h) for each entity
// file it reads, beside one for each record its look-up matched: a file is opened, its header
// and records read and answered.
inline constexpr size_t kEntityFileWork = 10;

struct SearchResult {
  std::vector<plugin_api::Entity> entities;  // the page
  // The stored entities that match, before paging. Regraphing (record filters, outdated record
  // versions) works on the page's entities alone and may drop or split them; it changes neither
  // the total nor which stored entities a page holds.
  int64_t total = 0;
};

// Searches with the base store's search rule set (or the group of WithSearchRules). The finder
// sorts and pages the matching stored entities; only the page's entity files are read, and then
// regraphed where the options or outdated record versions ask for it. Pages of the same search
// over unchanged data hold distinct stored entities, together every match. Without a page every
// match is answered.
SearchResult ByParams(const Context& ctx, const client::Store& base,
                      const plugin_api::SearchParameters& parameters,
                      const std::vector<Option>& options = {});

// The entity with the ID, or nullopt when it is not stored. With regraph options, the part that
// kept the entity's ID.
std::optional<plugin_api::Entity> ByID(const Context& ctx, const client::Store& base,
                                       const std::string& entity_id,
                                       const std::vector<Option>& options = {});

// The entity holding the record, or nullopt when the record is not stored (or a record filter
// drops it). With regraph options, the part holding the record, under the entity's own ID.
std::optional<plugin_api::Entity> ByRecordID(const Context& ctx, const client::Store& base,
                                             const std::string& record_id,
                                             const std::vector<Option>& options = {});

// What a submission of the records would make, stored nowhere: the assembled entity, or, for a
// batch that is ignored because its IDs exist, the stored entities holding those records. Only
// the parts holding a submitted record are answered; hits are empty and hit scores 0.
std::vector<plugin_api::Entity> Preview(const Context& ctx, const client::Store& base,
                                        const std::vector<plugin_api::Record>& records,
                                        const std::vector<Option>& options = {});

}  // namespace core::search

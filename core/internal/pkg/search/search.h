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

// The most entities one search reads and regraphs: the first ones in the requested order. Its
// pages and total count are those of the answer made from these.
inline constexpr size_t kMaxSearchEntities = 1000;

struct SearchResult {
  std::vector<plugin_api::Entity> entities;  // the page
  int64_t total = 0;  // entities (parts after regraphing) the pages of this search hold
};

// Searches with the base store's search rule set (or the group of WithSearchRules). The answer
// is regraphed before it is paged, so the total count and the pages agree: every page of the
// same search over unchanged data shows a distinct slice of total entities. Without a page, every
// entity (at most kMaxSearchEntities before regraphing) is answered.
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

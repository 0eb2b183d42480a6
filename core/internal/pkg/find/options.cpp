/*
 * Builds closures that each change part of an Options value, and runs them in order over the
 * defaults. Each closure holds its own copy of its argument, so it can be kept and applied after
 * the call that made it.
 */
#include "core/internal/pkg/find/options.h"

namespace core::find {

namespace dispatcher = plugin_api::dispatcher;

Options Apply(const std::vector<Option>& options) {
  Options o;
  for (const Option& option : options) option(o);
  return o;
}

Option WithPage(std::optional<int64_t> page) {
  return [page](Options& o) { o.page = page; };
}

Option WithPageSize(std::optional<int64_t> page_size) {
  return [page_size](Options& o) { o.page_size = page_size; };
}

Option WithSort(std::optional<dispatcher::EntitySortCriteria> criteria) {
  return [criteria](Options& o) {
    // Set before the criteria are looked at, so absent criteria still sort by ID ascending and
    // replace an earlier sort.
    o.sort_field = dispatcher::ToString(dispatcher::EntitySortField::kID);
    o.sort_direction = dispatcher::ToString(dispatcher::EntitySortDirection::kAsc);
    if (criteria) {
      o.sort_field = dispatcher::ToString(criteria->Field);
      dispatcher::EntitySortDirection direction =
          criteria->Direction.value_or(criteria->Field == dispatcher::EntitySortField::kHitScore
                                           ? dispatcher::EntitySortDirection::kDesc
                                           : dispatcher::EntitySortDirection::kAsc);
      o.sort_direction = dispatcher::ToString(direction);
    }
    if (o.sort_field == dispatcher::ToString(dispatcher::EntitySortField::kHitScore)) {
      o.hit_score = true;
    }
  };
}

Option WithHitScore(std::optional<bool> enabled) {
  return [enabled](Options& o) {
    // Without this return, WithHitScore(false) after a sort by hit score would switch off the
    // scores that sort needs.
    if (o.hit_score) return;
    o.hit_score = enabled.value_or(true);
  };
}

Option WithIgnoreEntitiesSet(std::set<std::string> entity_ids) {
  return [entity_ids = std::move(entity_ids)](Options& o) { o.ignore_entities = entity_ids; };
}

}  // namespace core::find

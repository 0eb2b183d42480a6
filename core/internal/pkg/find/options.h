// The options of the finder: paging, sorting, hit scores and entities to leave out. Options are
// applied in the order given; a later one overwrites an earlier one, except that a hit score once
// switched on stays on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "plugin-api/dispatcher/types.h"

namespace core::find {

struct Options {
  std::optional<int64_t> page;       // counted from 1; absent: no paging
  std::optional<int64_t> page_size;  // absent: 10
  std::string sort_field;            // empty: no sorting; "hitScore"; anything else: by entity ID
  std::string sort_direction;        // "DESC" reverses the sorted order; anything else ascending
  bool hit_score = false;            // compute the hit score of every entity found
  std::set<std::string> ignore_entities;  // never returned by the record-ID road
};

using Option = std::function<void(Options&)>;

// The options after applying each of them in order to the defaults.
Options Apply(const std::vector<Option>& options);

inline constexpr int64_t kDefaultPageSize = 10;

Option WithPage(std::optional<int64_t> page);
Option WithPageSize(std::optional<int64_t> page_size);
// Sorts by "id" ascending unless criteria say otherwise; without a direction, "hitScore" sorts
// descending and any other field ascending. Sorting by "hitScore" switches the hit score on.
Option WithSort(std::optional<plugin_api::dispatcher::EntitySortCriteria> criteria);
// An absent flag means on; a hit score already on stays on.
Option WithHitScore(std::optional<bool> enabled);
Option WithIgnoreEntitiesSet(std::set<std::string> entity_ids);

}  // namespace core::find

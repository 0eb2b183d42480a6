/*
 * Turns option functions into one Options value: each is a closure that changes the value when
 * Apply calls it. Records and edges are settings that a later option can switch on but not off
 * again, while the options for the finder, the regraphing and the store pile up in the order they
 * are applied.
 */
#include "core/internal/pkg/search/options.h"

namespace core::search {

namespace {

bool AllFalse(std::initializer_list<std::optional<bool>> flags) {
  for (const std::optional<bool>& flag : flags) {
    if (flag != false) return false;
  }
  return true;
}

void SetUnlessOn(std::optional<bool>& setting, std::optional<bool> enabled) {
  if (!enabled || setting == true) return;
  setting = enabled;
}

}  // namespace

Options Apply(const std::vector<Option>& options) {
  Options applied;
  for (const Option& option : options) option(applied);
  return applied;
}

Option WithRecords(std::optional<bool> enabled) {
  return [enabled](Options& o) { SetUnlessOn(o.records, enabled); };
}

Option WithEdges(std::optional<bool> enabled) {
  return [enabled](Options& o) { SetUnlessOn(o.edges, enabled); };
}

Option WithRegraphOption(regraph::Option option) {
  return [option = std::move(option)](Options& o) {
    // Copied and not moved, since the closure may be applied more than once.
    o.regraph_options.push_back(option);
    o.records = true;
    o.edges = true;
  };
}

Option WithFeatures(const plugin_api::Features& features) {
  return [features](Options& o) {
    // Records are still needed while one of the three is on or absent: the consistency is computed
    // from them, and the hits are looked up by their references.
    if (AllFalse({features.EntityRecords, features.EntityConsistency, features.EntityHits})) {
      // Goes through SetUnlessOn, so a regraph option keeps records on whether it comes before or
      // after.
      WithRecords(false)(o);
    }
    if (AllFalse({features.EntityEdges, features.EntityDuplicates, features.EntityScore})) {
      WithEdges(false)(o);
    }
    o.find_options.push_back(find::WithHitScore(features.EntityHitScore));
    o.store_options.push_back(client::WithFeatures(features));
  };
}

Option WithPage(std::optional<int64_t> page) {
  return [page](Options& o) { o.find_options.push_back(find::WithPage(page)); };
}

Option WithPageSize(std::optional<int64_t> page_size) {
  return [page_size](Options& o) { o.find_options.push_back(find::WithPageSize(page_size)); };
}

Option WithSort(std::optional<plugin_api::dispatcher::EntitySortCriteria> criteria) {
  return [criteria](Options& o) { o.find_options.push_back(find::WithSort(criteria)); };
}

Option WithSearchRules(std::optional<std::string> group) {
  return [group = std::move(group)](Options& o) {
    if (group) o.store_options.push_back(client::WithSearchRules(*group));
  };
}

}  // namespace core::search

/*
 * Puts entities in order and cuts one page out of them, or out of bare IDs before any rows are
 * loaded. Pages are index ranges, so sorting has to come first. Both paging functions return the
 * count before the cut and empty the list when the page lies outside it.
 */
#include <algorithm>
#include <cmath>

#include "core/internal/pkg/find/internal.h"

namespace core::find::internal {

namespace {

// The first and one-past-last index of the page among count items, or nullopt for an empty page.
// Products are taken in 128 bits, as page and size come from requests.
std::optional<std::pair<size_t, size_t>> PageBounds(size_t count, const Options& options) {
  // With 25 items and size 10, page 3 gives start 20 and end min(25, 30) = 25; page 4 starts at 30
  // and is empty.
  const __int128 size = options.page_size.value_or(kDefaultPageSize);
  // The page must be set; both callers return early when it is not.
  const __int128 page = *options.page;
  const __int128 start = size * (page - 1);
  // Page 0 makes the start negative. The size needs its own test: size -5 with page 1 starts at 0
  // but would end at -5, a huge number once cast to size_t.
  if (start < 0 || start >= static_cast<__int128>(count) || size < 0) return std::nullopt;
  const __int128 end = std::min(static_cast<__int128>(count), size * page);
  return std::make_pair(static_cast<size_t>(start), static_cast<size_t>(end));
}

bool ByEntityID(const std::shared_ptr<model::Entity>& a, const std::shared_ptr<model::Entity>& b) {
  return a->ID < b->ID;
}

// Ascending hit score, NaN before every number, ties by entity ID: a total order.
bool ByHitScore(const std::shared_ptr<model::Entity>& a, const std::shared_ptr<model::Entity>& b) {
  const bool a_nan = std::isnan(a->HitScore);
  const bool b_nan = std::isnan(b->HitScore);
  // NaN compares false with everything, which would break the strict weak ordering std::sort
  // requires.
  if (a_nan != b_nan) return a_nan;
  if (!a_nan && a->HitScore != b->HitScore) return a->HitScore < b->HitScore;
  return a->ID < b->ID;
}

}  // namespace

void SortEntities(model::EntityList& entities, const Options& options) {
  if (options.sort_field.empty()) return;
  if (options.sort_field == "hitScore") {
    std::sort(entities.begin(), entities.end(), ByHitScore);
  } else {
    std::sort(entities.begin(), entities.end(), ByEntityID);
  }
  // Reverses the ties too: equal scores then run by descending ID, and NaN scores come last.
  if (options.sort_direction == "DESC") std::reverse(entities.begin(), entities.end());
}

int64_t Paginate(model::EntityList& entities, const Options& options) {
  const auto count = static_cast<int64_t>(entities.size());
  if (!options.page) return count;
  auto bounds = PageBounds(entities.size(), options);
  if (!bounds) {
    entities.clear();
    return count;
  }
  entities = model::EntityList(entities.begin() + static_cast<ptrdiff_t>(bounds->first),
                               entities.begin() + static_cast<ptrdiff_t>(bounds->second));
  return count;
}

int64_t PaginateEntityIDs(std::vector<std::string>& ids, const Options& options) {
  const auto count = static_cast<int64_t>(ids.size());
  if (!options.page) return count;
  auto bounds = PageBounds(ids.size(), options);
  if (!bounds) {
    ids.clear();
    return count;
  }
  ids = std::vector<std::string>(ids.begin() + static_cast<ptrdiff_t>(bounds->first),
                                 ids.begin() + static_cast<ptrdiff_t>(bounds->second));
  return count;
}

}  // namespace core::find::internal

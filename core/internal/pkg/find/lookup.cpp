/*
 * Turns record IDs or entity IDs into entity rows, read plainly or locked one by one under the
 * store's lock ID. EntriesByRecordIDs goes from records to locations, drops ignored ones, may cut
 * the page, and hands the rest to the look-up it was given; EntriesByIDs only removes duplicates
 * first. A lock conflict travels back as a return value, whereas a missing repository or a wrong
 * number of rows is thrown. Locks obtained are listed in store.locked_entities as they are taken,
 * and a shortfall of rows leads on to DropStaleRecordRows.
 */
#include <algorithm>
#include <unordered_set>

#include "core/internal/pkg/find/internal.h"
#include "core/pkg/e/e.h"
#include "core/pkg/resilience/resilience.h"
#include "platform/errors/errors.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace core::find {

namespace log = platform::log;
using platform::errors::Error;

namespace {

[[noreturn]] void ThrowInvalidAmount(size_t expected, size_t got,
                                     const std::vector<std::string>& ids) {
  throw e::InvalidItemsAmount().Newf(
      "invalid amount of items returned: expected {}, but got {}, searched for {}", expected, got,
      platform::text::FormatValue(platform::json::Json(ids)));
}

void LogLookupFailure(const std::string& id, const client::Store& store, const Error& err) {
  log::Debug()
      .Field("entityID", id)
      .Field("lockID", store.lock)
      .Err(err)
      .Msg("failed to look up and lock entity");
}

// The cache is optional and is asked first: an ID it reports as probably locked becomes a conflict
// without a repository call. The holder is empty then, since the cache answers only yes or no.
// Otherwise FindLocked decides.
client::Locking<model::EntityEntry> LookupAndLockOne(const Context& ctx, client::Store& store,
                                                     const std::string& id) {
  const auto& locked_cache = store.Deps().locked_entities_cache;
  if (locked_cache && locked_cache->IsProbablyLockedLookAhead(id)) {
    return client::LockConflict{.entity_id = id, .holder = ""};
  }
  // The lambda lets the result be initialised from inside a try block. A failure is logged with
  // the entity and lock IDs, and the bare throw passes the same exception on.
  client::Locking<model::EntityEntry> entry = [&]() -> client::Locking<model::EntityEntry> {
    try {
      return internal::Need(store.Deps().entity_repo, "entity repository")
          .FindLocked(ctx, id, store.lock);
    } catch (const Error& err) {
      LogLookupFailure(id, store, err);
      throw;
    }
  }();
  if (const client::LockConflict* conflict = entry.conflict()) {
    LogLookupFailure(id, store, conflict->AsError());
    return entry;
  }
  // The level is checked first because the arguments are evaluated either way: without it, each
  // row would be marshalled and parsed again even with debug logging off.
  if (log::Enabled(log::Level::kDebug)) {
    log::Debug()
        .Field("entityID", id)
        .Field("lockID", store.lock)
        .Field("entityEntry", platform::json::Parse(model::MarshalEntityEntry(*entry)))
        .Msg("looked up and locked entity");
  }
  return entry;
}

// A row without an entity file holds no entity: the lock attempt has just made it for an ID that
// something still names (a stale record row, or a ban whose entity went), or an earlier release
// left it. Its row goes again at once, unlisted, so that nothing reads a file under an empty key.
bool DroppedAsGone(const Context& ctx, client::Store& store, const model::EntityEntry& entry) {
  if (!entry.S3Key.empty()) return false;
  log::Warn().Field("entityID", entry.ID).Msg("left out an entity that does not exist");
  internal::Need(store.Deps().entity_repo, "entity repository").Delete(ctx, entry.ID);
  return true;
}

}  // namespace

namespace internal {

// Needs distinct IDs, as the check compares only the number of rows with the number of IDs: 3 IDs
// with 2 rows throw, and nothing partial is returned.
std::vector<model::EntityEntry> Lookup(const Context& ctx, client::Store& store,
                                       const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  ScopedTimeout medium(ctx, resilience::MediumTimeout);
  std::vector<model::EntityEntry> entries =
      Need(store.Deps().entity_repo, "entity repository").FindAllBy(medium.ctx(), ids);
  if (entries.size() != ids.size()) ThrowInvalidAmount(ids.size(), entries.size(), ids);
  return entries;
}

// One time-out covers the whole loop, so a longer list gets no extra time. With IDs A, B and C and
// a conflict on B, A is already locked and listed, C is never tried, and the caller receives the
// conflict without any rows.
client::Locking<std::vector<model::EntityEntry>> LookupLocked(const Context& ctx,
                                                              client::Store& store,
                                                              const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<model::EntityEntry>();
  ScopedTimeout medium(ctx, resilience::MediumTimeout);
  std::vector<model::EntityEntry> entries;
  entries.reserve(ids.size());
  for (const std::string& id : ids) {
    client::Locking<model::EntityEntry> entry = LookupAndLockOne(medium.ctx(), store, id);
    if (const client::LockConflict* conflict = entry.conflict()) return *conflict;
    if (DroppedAsGone(medium.ctx(), store, *entry)) continue;
    // Listed straight after each lock, so that a later conflict or exception still leaves the
    // store knowing what it holds. It also has to come before the push_back, which moves the row
    // and its ID away.
    store.locked_entities.Add({entry->ID});
    entries.push_back(std::move(*entry));
  }
  return entries;
}

client::Locking<RecordRoad> EntriesByRecordIDs(const Context& ctx, client::Store& store,
                                               const std::vector<std::string>& record_ids,
                                               Options& options, const LookupFunc& lookup) {
  RecordRoad road;
  std::vector<std::string> locations;
  if (options.hit_score) {
    // Passing false makes an unknown record throw, as the count check in the other branch does.
    // Both branches leave each location once, which the look-up relies on.
    road.records = LookupRecord(ctx, store, record_ids, false);
    locations = UniqueLocations(road.records);
  } else if (!record_ids.empty()) {
    // Without hit scores only the entities' locations are needed, not the records' rows.
    ScopedTimeout medium(ctx, resilience::MediumTimeout);
    client::RecordRepo::Locations found =
        Need(store.Deps().record_repo, "record repository").FindLocations(medium.ctx(), record_ids);
    // Compares records, not entities: three records in one entity must give a count of 3, though
    // only one distinct location comes back.
    if (found.found != record_ids.size()) {
      ThrowInvalidAmount(record_ids.size(), found.found, record_ids);
    }
    locations = std::move(found.distinct);
  }
  // Remembered because they are added to the known locations below. Otherwise a record in an
  // ignored entity would look as if it had moved, and the stale check would report a conflict.
  std::vector<std::string> ignored;  // locations the options leave out
  if (!options.ignore_entities.empty()) {
    std::erase_if(locations, [&](const std::string& id) {
      if (!options.ignore_entities.contains(id)) return false;
      ignored.push_back(id);
      return true;
    });
  }
  // Only entity IDs decide the page: load the rows of the page alone.
  if (options.page && options.sort_field == "id" && !options.hit_score) {
    // The order must be settled before the cut, since the page is taken by index.
    std::sort(locations.begin(), locations.end());
    if (options.sort_direction == "DESC") std::reverse(locations.begin(), locations.end());
    road.count = PaginateEntityIDs(locations, options);
    // Cleared so that the page is not cut twice. With 25 locations, page 2 and size 10, the cut
    // leaves 10; a second cut would start at index 10 of those 10 and return nothing.
    options.page.reset();
  }
  client::Locking<std::vector<model::EntityEntry>> entries = lookup(ctx, store, locations);
  if (const client::LockConflict* conflict = entries.conflict()) return *conflict;
  road.entries = std::move(*entries);
  // A locking look-up leaves out entities that do not exist: the rows that led to them are stale,
  // or moved meanwhile.
  if (road.entries.size() < locations.size()) {
    std::vector<std::string> found;
    found.reserve(road.entries.size());
    for (const model::EntityEntry& entry : road.entries) found.push_back(entry.ID);
    std::vector<std::string> known = locations;
    known.insert(known.end(), ignored.begin(), ignored.end());
    client::Locking<std::vector<std::string>> stale =
        DropStaleRecordRows(ctx, store, record_ids, known, locations, found);
    if (const client::LockConflict* conflict = stale.conflict()) return *conflict;
    road.stale_records = std::move(*stale);
  }
  return road;
}

// Keeps the first occurrence of each ID in the order given: b, a, b becomes b, a. Duplicates would
// upset the row count in Lookup and make LookupLocked ask for the same lock twice.
client::Locking<std::vector<model::EntityEntry>> EntriesByIDs(const Context& ctx,
                                                              client::Store& store,
                                                              const std::vector<std::string>& ids,
                                                              const LookupFunc& lookup) {
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) distinct.push_back(id);
  }
  return lookup(ctx, store, distinct);
}

}  // namespace internal

// With ignore_unknown false, the number of rows must equal the number of IDs, so a repeated ID can
// fail the check as well as an unknown one. With true, the rows that exist are returned and the
// caller copes with gaps.
std::vector<model::RecordEntry> LookupRecord(const Context& ctx, client::Store& store,
                                             const std::vector<std::string>& record_ids,
                                             bool ignore_unknown) {
  if (record_ids.empty()) return {};
  internal::ScopedTimeout medium(ctx, resilience::MediumTimeout);
  std::vector<model::RecordEntry> entries =
      internal::Need(store.Deps().record_repo, "record repository")
          .FindAllBy(medium.ctx(), record_ids);
  if (!ignore_unknown && entries.size() != record_ids.size()) {
    ThrowInvalidAmount(record_ids.size(), entries.size(), record_ids);
  }
  return entries;
}

// Deletes the record rows that point at entities asked for but not found, and returns their record
// IDs. With A and B asked and only A found, a row at B is deleted; a row at C, outside the known
// locations, yields a conflict instead.
client::Locking<std::vector<std::string>> DropStaleRecordRows(
    const Context& ctx, client::Store& store, const std::vector<std::string>& record_ids,
    const std::vector<std::string>& known, const std::vector<std::string>& asked,
    const std::vector<std::string>& found) {
  std::unordered_set<std::string> gone(asked.begin(), asked.end());
  for (const std::string& id : found) gone.erase(id);
  std::vector<std::string> stale;
  if (gone.empty()) return stale;
  const std::unordered_set<std::string> named(known.begin(), known.end());
  // Read again rather than reused, because a record may have moved since its location was first
  // read. Unknown records are tolerated, as a row may have disappeared in the meantime.
  const std::vector<model::RecordEntry> rows = LookupRecord(ctx, store, record_ids, true);
  // This pass finishes before the deleting one starts, so a conflict found here leaves every row
  // in place.
  for (const model::RecordEntry& row : rows) {
    if (!named.contains(row.Location)) {
      // Names an arbitrary one of the missing entities; there is at least one, as the empty case
      // returned above.
      return client::LockConflict{.entity_id = *gone.begin(), .holder = ""};
    }
  }
  for (const model::RecordEntry& row : rows) {
    if (!gone.contains(row.Location)) continue;
    log::Warn()
        .Field("recordID", row.ID)
        .Field("entityID", row.Location)
        .Msg("dropping the record row of an entity that does not exist");
    internal::Need(store.Deps().record_repo, "record repository").Delete(ctx, row.ID);
    stale.push_back(row.ID);
  }
  return stale;
}

// Keeps locations in order of first appearance, so the result follows the order of the rows.
std::vector<std::string> UniqueLocations(const std::vector<model::RecordEntry>& entries) {
  std::vector<std::string> locations;
  std::unordered_set<std::string> seen;
  for (const model::RecordEntry& entry : entries) {
    if (seen.insert(entry.Location).second) locations.push_back(entry.Location);
  }
  return locations;
}

// Passes the caller's context on as it is, without the medium time-out that the look-ups add.
std::optional<client::LockConflict> EnsureEntityLocked(const Context& ctx, client::Store& store,
                                                       const std::string& entity_id) {
  return internal::Need(store.Deps().entity_repo, "entity repository")
      .EnsureIsLocked(ctx, entity_id, store.lock);
}

}  // namespace core::find

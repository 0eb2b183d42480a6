/*
 * Checks a submitted batch and settles the version each of its records will carry. VerifyRecords
 * throws on a batch that cannot be stored; CollectExistingRecords reads the stored rows into an
 * ExistingRecords, which the other functions compare with the batch or edit. The submitted
 * versions have to be collected before IncreaseRecordVersions overwrites them, since
 * ForgetVersionsOf puts them back from that copy.
 */
#include <set>

#include "core/internal/pkg/assemble/steps.h"
#include "core/pkg/e/e.h"
#include "plugin-api/record_id.h"

namespace core::assemble {

void VerifyRecords(const std::vector<plugin_api::Record>& records) {
  // An empty batch would make an entity without records, which no search or look-up can reach
  // and nothing can remove.
  if (records.empty()) throw e::MissingData().New("a request must contain at least one record");
  // The views point into the IDs of records, which stays unchanged while the set lives.
  std::set<std::string_view> seen;
  for (const plugin_api::Record& record : records) {
    // Work queued before submissions refused such text (a journal of an earlier run) can never be
    // stored: it goes to the dead letters at once instead of being tried again and again.
    try {
      plugin_api::ValidateRecordText(record.ID, record.Data);
    } catch (const platform::errors::Error& err) {
      throw e::InvalidJSON().WrapWithoutMessage(err);
    }
    if (!seen.insert(record.ID).second) {
      throw e::DuplicateIDs().Newf("a single request contains the same ID ({}) multiple times",
                                   record.ID);
    }
  }
}

ExistingRecords CollectExistingRecords(const Context& ctx, client::Store& store,
                                       const std::vector<plugin_api::Record>& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  ExistingRecords existing;
  for (const plugin_api::Record& record : records) {
    ids.push_back(record.ID);
    // A record without Meta counts as submitted at version 0.
    existing.submitted_versions[record.ID] = record.Meta ? record.Meta->Version : 0;
  }
  std::set<std::string> locations;
  for (const model::RecordEntry& entry : store.Deps().record_repo->FindAllBy(ctx, ids)) {
    existing.stored_versions[entry.ID] = entry.Version;
    existing.record_locations[entry.ID] = entry.Location;
    // The set only tells whether an entity was seen; the vector keeps the order of first
    // appearance.
    if (locations.insert(entry.Location).second) existing.locations.push_back(entry.Location);
  }
  return existing;
}

bool IsValidStateRectification(const std::vector<plugin_api::Record>& records,
                               const ExistingRecords& existing) {
  for (const plugin_api::Record& record : records) {
    auto stored = existing.stored_versions.find(record.ID);
    if (stored == existing.stored_versions.end()) return false;
    // at() throws for an ID outside the batch that existing was collected from, so both arguments
    // must belong together.
    if (stored->second != existing.submitted_versions.at(record.ID)) return false;
  }
  return true;
}

void IncreaseRecordVersions(std::vector<plugin_api::Record>& records,
                            const std::map<std::string, int64_t>& stored_versions) {
  for (plugin_api::Record& record : records) {
    auto stored = stored_versions.find(record.ID);
    // A record that is not stored is new and keeps the version it came with.
    if (stored == stored_versions.end()) continue;
    if (!record.Meta) record.Meta.emplace();
    // The submitted number plays no part: stored at 4, a record submitted at 0 becomes 5.
    record.Meta->Version = stored->second + 1;
  }
}

void ForgetVersionsOf(const std::vector<std::string>& stale,
                      std::vector<plugin_api::Record>& records, ExistingRecords& existing) {
  const std::set<std::string> gone(stale.begin(), stale.end());
  for (plugin_api::Record& record : records) {
    if (!gone.contains(record.ID)) continue;
    existing.stored_versions.erase(record.ID);
    // Undoes the raise: a record submitted at 0 and raised to 5 goes back to 0.
    if (record.Meta) record.Meta->Version = existing.submitted_versions[record.ID];
  }
}

}  // namespace core::assemble

/*
 * Narrows duplicated references down to the stored records that become pending updates of the
 * target entity. SelectRectificationCandidates cleans the references,
 * FindRectificationCandidateRecords loads the records behind those kept in the participants, and
 * FilterRectificationCandidates marks the new ones on the target. The last two compare whole
 * references as text, version included.
 */
#include <algorithm>
#include <set>
#include <unordered_set>

#include "core/internal/pkg/assemble/steps.h"
#include "plugin-api/record_id.h"

namespace core::assemble {

std::vector<std::string> SelectRectificationCandidates(
    std::vector<std::string> further, const std::vector<plugin_api::Record>& records) {
  std::set<std::string_view> submitted;
  for (const plugin_api::Record& record : records) submitted.insert(record.ID);
  std::sort(further.begin(), further.end());
  // std::unique drops only neighbours that are equal, so the sort has to come first.
  further.erase(std::unique(further.begin(), further.end()), further.end());
  // Compares IDs without their version: "x:1" goes when the batch holds x at any version.
  std::erase_if(further, [&](const std::string& reference) {
    return submitted.contains(plugin_api::ParseRecordID(reference).ID);
  });
  return further;
}

std::vector<plugin_api::Record> FindRectificationCandidateRecords(const Context& ctx,
                                                                  const Participants& p) {
  std::vector<plugin_api::Record> found;
  if (p.RectificationCandidates.empty()) return found;
  // The positions in Matches of the first entity holding each candidate, read in that order.
  std::set<size_t> holders;
  // A candidate that no match holds adds no position and is left out of the result without an
  // error.
  for (const std::string& reference : p.RectificationCandidates) {
    for (size_t i = 0; i < p.Matches.size(); ++i) {
      const auto& match = p.Matches[i];
      if (match->Header && match->Header->HasNode(reference)) {
        holders.insert(i);
        break;
      }
    }
  }
  std::unordered_set<std::string> wanted(p.RectificationCandidates.begin(),
                                         p.RectificationCandidates.end());
  // Each file is read once, however many candidates it holds, so the result follows the order of
  // files and not that of the candidates.
  for (size_t i : holders) {
    const auto& match = p.Matches[i];
    if (!match->File) throw platform::errors::Errorf("entity {} has no entity file", match->ID);
    model::RecordSequence records = match->File->PeekRecords(ctx);
    while (std::optional<plugin_api::Record> record = records.Next()) {
      // Erasing the reference on its first find keeps a record held by two of the files from being
      // returned twice.
      if (wanted.erase(record->IDWithVersion()) > 0) found.push_back(std::move(*record));
    }
  }
  return found;
}

std::vector<plugin_api::Record> FilterRectificationCandidates(
    model::Entity& target, std::vector<plugin_api::Record> candidates) {
  std::vector<std::string>& pending = target.Header->PendingUpdates;
  std::vector<plugin_api::Record> kept;
  for (plugin_api::Record& record : candidates) {
    std::string reference = record.IDWithVersion();
    if (std::find(pending.begin(), pending.end(), reference) != pending.end()) continue;
    // Marked at once, so a later candidate with the same reference is skipped too.
    pending.push_back(std::move(reference));
    kept.push_back(std::move(record));
  }
  return kept;
}

}  // namespace core::assemble

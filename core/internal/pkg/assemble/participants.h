// What one assembly run gathers before it decides: the submitted records, the stored records they
// link to and duplicate, the candidate entities, and the entities that the candidates' connection
// bans name.
//
// Per-group lists (RecordHits, DuplicatesOf, DuplicateHits) hold one entry per record position
// once a group is filled; an empty hit map or a null entity means "none at this position". Hit
// keys and graph nodes are record references ("id" for version 0, else "id:version").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/pkg/model/entity.h"
#include "ozt/rule_set.h"
#include "platform/json/json.h"
#include "plugin-api/record.h"

namespace core::assemble {

struct Participants {
  // The submitted records in submission order, versions raised where a version is stored.
  std::vector<plugin_api::Record> Records;
  // Per mutation group: the stored records each record links to, without inconsistent entities'.
  std::map<std::string, std::vector<ozt::Hits>> RecordHits;
  // The candidate entities, each once.
  model::EntityList Matches;
  // Per group: the stored entity holding the record each record duplicates.
  std::map<std::string, model::EntityList> DuplicatesOf;
  // Per group: the hits naming the record each record duplicates.
  std::map<std::string, std::vector<ozt::Hits>> DuplicateHits;
  // The entities the candidates' bans name, headers loaded.
  model::EntityList MentionedInBans;
  // Record ID -> stored version, for every submitted record already stored.
  std::map<std::string, int64_t> OutdatedRecordVersions;
  // Record ID -> entity ID; set only when the whole batch is ignored.
  std::map<std::string, std::string> IgnoredRecordLocations;
  // Further duplicated record references to reassemble later; distinct, in byte order.
  std::vector<std::string> RectificationCandidates;
  // Candidate entity ID -> the other-entity IDs of its bans (for the debug log).
  std::map<std::string, std::vector<std::string>> MentionedInBansPerMatch;

  // Appends the entities unless the list is empty or its first entry is absent.
  void AppendMatches(const model::EntityList& entities);
  // The participants as IDs, for the debug log.
  platform::json::Json AllIDs() const;
};

}  // namespace core::assemble

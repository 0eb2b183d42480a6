// The stored entity as the core works on it: its ID, the storage keys of its current and previous
// entity file, the lock of the run holding it, its header and, when loaded, its records.
//
// JSON (stored plans, default rules): {"id", "s3Key", "oldS3Key", "lock", "header" (null when
// absent), "records" (null when empty)}; HitScore and File are not written.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/pkg/model/file.h"
#include "core/pkg/model/header.h"
#include "platform/json/json.h"
#include "plugin-api/record.h"

namespace core::model {

struct Entity {
  std::string ID;
  std::string S3Key;     // key of the file holding the current version
  std::string OldS3Key;  // key of the file the entity was loaded from
  std::string Lock;      // lock ID of the run holding the entity, empty when none
  std::shared_ptr<EntityHeader> Header;
  std::vector<plugin_api::Record> Records;
  double HitScore = 0;                // search score in the current answer
  std::shared_ptr<model::File> File;  // the open file header and records are read from
};

void WriteEntity(platform::json::Writer& w, const Entity& entity);
// The same, with the entity's header already encoded for w (its JSON text, written verbatim when
// the entity has a header).
void WriteEntity(platform::json::Writer& w, const Entity& entity, std::string_view header_json);
std::string MarshalEntity(const Entity& entity);
// Reads by the default rules (member names in any case); the header by its own reader.
Entity EntityFromJson(const platform::json::Json& json);

// A list of stored entities; entries may be absent.
class EntityList : public std::vector<std::shared_ptr<Entity>> {
 public:
  using std::vector<std::shared_ptr<Entity>>::vector;
  // The entity IDs in list order (absent entries are skipped).
  std::vector<std::string> IDs() const;
  // The first entity of each ID, in list order.
  EntityList Unique() const;
  // Drops absent entries in place: each gap takes the last present entry from the back, so the
  // order of the present entities is not kept.
  EntityList& RemoveNil();
  // The entities whose ID is among ids, in list order (however often an ID is named).
  EntityList FilterByIDs(const std::vector<std::string>& ids) const;
};

// Drops from the holders' bans every ban on an ID of `named` that `found` lacks: a locking
// look-up of the named IDs leaves out entities that do not exist, and a ban on one of those would
// only be carried on to the holders' next versions and parts.
void ForgetBansOnMissing(const EntityList& holders, const std::vector<std::string>& named,
                         const EntityList& found);

}  // namespace core::model

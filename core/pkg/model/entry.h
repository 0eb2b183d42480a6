// The rows of the entity and record repositories.
//
// An entity row names the entity file of the entity's current version (S3Key) and the lock ID of
// the run that holds the entity (empty when free). A record row names the entity that holds the
// record (Location). Times are RFC 3339 text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/json/json.h"

namespace core::model {

struct EntityEntry {
  std::string ID;
  std::string S3Key;
  int64_t RecordCount = 0;
  std::string Created;
  std::string Updated;
  std::string Lock;

  bool operator==(const EntityEntry&) const = default;
};

struct RecordEntry {
  std::string ID;
  int64_t Version = 0;
  std::string Location;
  std::string Created;
  std::string Updated;

  bool operator==(const RecordEntry&) const = default;
};

// JSON: "id", "s3Key", "recordCount", "created", "updated", "lockConstraint" (left out when empty).
std::string MarshalEntityEntry(const EntityEntry& entry);
EntityEntry UnmarshalEntityEntry(const platform::json::Json& json);
// JSON: "id", "version", "location", "created", "updated".
std::string MarshalRecordEntry(const RecordEntry& entry);
RecordEntry UnmarshalRecordEntry(const platform::json::Json& json);

}  // namespace core::model

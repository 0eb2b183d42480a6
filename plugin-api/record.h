// The record as submitted and stored.
//
// JSON form: {"id":..., "data":{...}, "meta":{"submitTimestamp":..., "assembleTimestamp":...,
// "version":..., "consistencyIndex":{...}} or null}; every key is always written, an absent
// optional value as null. Data numbers are doubles (a reader turns integers into doubles).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/timefmt/timefmt.h"

namespace plugin_api {

using platform::json::Json;
using platform::timefmt::TimePoint;

struct RecordMeta {
  std::optional<TimePoint> SubmitTimestamp;    // set when accepted for submission
  std::optional<TimePoint> AssembleTimestamp;  // set when assembled into an entity
  int64_t Version = 0;                         // 0 for the first version of an ID
  std::map<std::string, std::vector<std::string>> ConsistencyIndex;

  bool operator==(const RecordMeta&) const = default;
};

struct Record {
  std::string ID;                  // holds no colon
  Json Data = Json::object();      // the record's free JSON object
  std::optional<RecordMeta> Meta;  // absent until prepared for submission

  // NewRecordID of the ID and the meta's version (0 without meta).
  std::string IDWithVersion() const;

  bool operator==(const Record&) const = default;
};

// How lists and maps that hold nothing are written: null by the system's default rules (plans,
// queue messages), [] and {} in entity files.
struct MarshalOptions {
  bool empty_as_null = true;
};

void WriteRecordMeta(platform::json::Writer& w, const RecordMeta& meta,
                     const MarshalOptions& options = {});
void WriteRecord(platform::json::Writer& w, const Record& record,
                 const MarshalOptions& options = {});
std::string MarshalRecord(const Record& record, const MarshalOptions& options = {});

// Readers by the default rules (member names in any case, unknown members skipped); a member of
// the wrong kind is an Error naming it.
RecordMeta RecordMetaFromJson(const Json& json);
Record RecordFromJson(const Json& json);
std::vector<Record> RecordsFromJson(const Json& json);
Record UnmarshalRecord(std::string_view text);

// Helpers shared by the writers of this package.
void WriteStrings(platform::json::Writer& w, const std::vector<std::string>& list,
                  const MarshalOptions& options);
void WriteStringLists(platform::json::Writer& w,
                      const std::map<std::string, std::vector<std::string>>& map,
                      const MarshalOptions& options);
void WriteTime(platform::json::Writer& w, const std::optional<TimePoint>& time);

}  // namespace plugin_api

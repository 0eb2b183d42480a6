/*
 * Reads and writes records with their optional meta, and supplies the string-list and time writers
 * that entities, filters and dispatcher inputs reuse. Writing descends from record to meta to
 * consistency index, handing the same options down. Reading follows the same path, taking members
 * by name and leaving defaults where one is missing. Numbers in record data are turned into floats
 * on reading, so values compare alike whether the text said 1 or 1.0.
 */
#include "plugin-api/record.h"

#include "platform/errors/errors.h"
#include "plugin-api/decode.h"
#include "plugin-api/record_id.h"

namespace plugin_api {

// A record without meta counts as version 0. With ID "a" and version 4 the result is "a:4".
std::string Record::IDWithVersion() const { return NewRecordID(ID, Meta ? Meta->Version : 0); }

void WriteStrings(platform::json::Writer& w, const std::vector<std::string>& list,
                  const MarshalOptions& options) {
  // Null and [] both stand for an empty list; the options decide which one is written, and the
  // return keeps the array from following the null.
  if (list.empty() && options.empty_as_null) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const std::string& s : list) w.String(s);
  w.EndArray();
}

void WriteStringLists(platform::json::Writer& w,
                      const std::map<std::string, std::vector<std::string>>& map,
                      const MarshalOptions& options) {
  if (map.empty() && options.empty_as_null) {
    w.Null();
    return;
  }
  w.BeginObject();
  // A std::map iterates in key order, so equal maps give identical text. The options apply to each
  // inner list as well: by default a key with an empty list is written with null.
  for (const auto& [key, list] : map) {
    w.Key(key);
    WriteStrings(w, list, options);
  }
  w.EndObject();
}

// Accepts an optional so that a missing timestamp can be passed straight through and still produce
// a value after its key.
void WriteTime(platform::json::Writer& w, const std::optional<TimePoint>& time) {
  if (time) {
    w.String(platform::timefmt::Format(*time));
  } else {
    w.Null();
  }
}

void WriteRecordMeta(platform::json::Writer& w, const RecordMeta& meta,
                     const MarshalOptions& options) {
  w.BeginObject();
  w.Key("submitTimestamp");
  WriteTime(w, meta.SubmitTimestamp);
  w.Key("assembleTimestamp");
  WriteTime(w, meta.AssembleTimestamp);
  w.Key("version").Int(meta.Version);
  w.Key("consistencyIndex");
  WriteStringLists(w, meta.ConsistencyIndex, options);
  w.EndObject();
}

void WriteRecord(platform::json::Writer& w, const Record& record, const MarshalOptions& options) {
  w.BeginObject();
  w.Key("id").String(record.ID);
  w.Key("data").Value(record.Data);
  w.Key("meta");
  // Tells a record without meta, written as null, from one whose meta holds just default values,
  // written as a full object.
  if (record.Meta) {
    WriteRecordMeta(w, *record.Meta, options);
  } else {
    w.Null();
  }
  w.EndObject();
}

std::string MarshalRecord(const Record& record, const MarshalOptions& options) {
  platform::json::Writer w;
  WriteRecord(w, record, options);
  return w.Take();
}

// Starts from a default meta, so "meta":{} gives a present meta with default fields, unlike
// "meta":null, which leaves the record without one.
RecordMeta RecordMetaFromJson(const Json& json) {
  RecordMeta meta;
  if (const Json* v = decode::Member(json, "submitTimestamp", "record meta")) {
    meta.SubmitTimestamp = decode::Time(*v, "record meta submitTimestamp");
  }
  if (const Json* v = decode::Member(json, "assembleTimestamp", "record meta")) {
    meta.AssembleTimestamp = decode::Time(*v, "record meta assembleTimestamp");
  }
  if (const Json* v = decode::Member(json, "version", "record meta")) {
    meta.Version = decode::Int(*v, "record meta version");
  }
  if (const Json* v = decode::Member(json, "consistencyIndex", "record meta")) {
    meta.ConsistencyIndex = decode::StringLists(*v, "record meta consistencyIndex");
  }
  return meta;
}

Record RecordFromJson(const Json& json) {
  Record record;
  if (const Json* v = decode::Member(json, "id", "record")) {
    record.ID = decode::String(*v, "record id");
  }
  if (const Json* v = decode::Member(json, "data", "record")) {
    // The kind is checked before the conversion, so an array such as [1] is refused here even
    // though it is valid JSON.
    if (!v->is_object())
      throw platform::errors::Error("cannot read record data: expected an object");
    // Without this step a record built from "n":1 would hold an integer, and code that tests for a
    // float would miss it.
    record.Data = decode::NumbersAsFloat(*v);
  }
  if (const Json* v = decode::Member(json, "meta", "record")) {
    record.Meta = RecordMetaFromJson(*v);
  }
  return record;
}

std::vector<Record> RecordsFromJson(const Json& json) {
  std::vector<Record> records;
  // Null is what WriteEntity emits for an empty record list by default, so it has to read as empty
  // rather than fail the array check.
  if (json.is_null()) return records;
  if (!json.is_array()) throw platform::errors::Error("cannot read records: expected an array");
  records.reserve(json.size());
  for (const Json& element : json) records.push_back(RecordFromJson(element));
  return records;
}

Record UnmarshalRecord(std::string_view text) {
  return RecordFromJson(platform::json::Parse(text));
}

}  // namespace plugin_api

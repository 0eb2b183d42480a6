// The GraphQL model: the values behind the schema's own object types. The executor only reads
// them; lists and maps taken from the core are shared (held through shared pointers), never copied,
// and nobody changes them while a response is encoded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/graph/model/api.h"
#include "server/graph/model/enums.h"
#include "server/graph/model/inputs.h"
#include "server/graph/model/time.h"

namespace server::graph::model {

// An ordered, shared list of the core's records; several tasks read it at once.
using APIRecordList = std::shared_ptr<const std::vector<std::shared_ptr<const api::Record>>>;

struct Address {
  std::optional<std::string> Street;
  std::optional<std::string> PostalCode;
  std::optional<std::string> City;
  std::optional<std::string> Country;
  std::optional<std::string> Lat;
  std::optional<std::string> Lng;
};

// A record as the API shows it, decoded from the record's data.
struct Record {
  std::string ID;
  std::string Source;
  std::optional<std::string> SourceID;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> DateOfBirth;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::shared_ptr<const model::Address> Address;  // absent when the data holds none
  std::optional<Time> RecordedAt;
};

// Decodes record data into a Record: keys matched without regard to case, unknown keys ignored,
// a value of the wrong JSON type (or a recordedAt that is no RFC 3339 text) throws.
Record RecordFromJSON(const nlohmann::json& data);

struct Entity {
  std::string ID;
  APIRecordList APIRecords;  // read only by the entity resolvers
  std::shared_ptr<const api::Edges> Edges;
  std::shared_ptr<const api::Duplicates> Duplicates;
  std::shared_ptr<const api::Hits> Hits;
  double Consistency = 0;
  double Score = 0;
  double HitScore = 0;
};

struct EntityOutput {
  std::shared_ptr<const model::Entity> Entity;  // absent when nothing was found
};

struct SearchOutput {
  std::vector<std::shared_ptr<const model::Entity>> Entities;
  int64_t TotalCount = 0;
};

struct SubmitWithPreviewOutput {
  std::vector<std::shared_ptr<const model::Entity>> Entities;
};

struct RemoveConnectionBanOutput {
  bool Removed = false;
};

// Holds nothing: its only field is answered by a resolver.
struct Metrics {};

struct EdgeInsights {
  std::shared_ptr<const api::Edges> APIEdges;
  std::shared_ptr<const api::Duplicates> APIDuplicates;
};

struct EdgeMatrixEntry {
  std::string A;
  std::string B;
  nlohmann::json Links = nlohmann::json::object();  // link ID -> boolean
};

// A value of the current record selection; never changed once made.
struct RecordInsights {
  APIRecordList APIRecords;
};

struct FrequencyDistributionEntry {
  nlohmann::json Value;  // null when absent
  int64_t Frequency = 0;
  double Percentage = 0;
};

}  // namespace server::graph::model

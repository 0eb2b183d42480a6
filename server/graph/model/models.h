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
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> lat;
  std::optional<std::string> lng;
};

// A record as the API shows it, decoded from the record's data.
struct Record {
  std::string id;
  std::string source;
  std::optional<std::string> source_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> date_of_birth;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::shared_ptr<const Address> address;  // absent when the data holds none
  std::optional<Time> recorded_at;
};

// Decodes record data into a Record: keys matched without regard to case, unknown keys ignored,
// a value of the wrong JSON type (or a recordedAt that is no RFC 3339 text) throws.
Record RecordFromJSON(const nlohmann::json& data);

struct Entity {
  std::string id;
  APIRecordList api_records;  // read only by the entity resolvers
  std::shared_ptr<const api::Edges> edges;
  std::shared_ptr<const api::Duplicates> duplicates;
  std::shared_ptr<const api::Hits> hits;
  double consistency = 0;
  double score = 0;
  double hit_score = 0;
};

struct EntityOutput {
  std::shared_ptr<const Entity> entity;  // absent when nothing was found
};

struct SearchOutput {
  std::vector<std::shared_ptr<const Entity>> entities;
  int64_t total_count = 0;
};

struct SubmitWithPreviewOutput {
  std::vector<std::shared_ptr<const Entity>> entities;
};

struct RemoveConnectionBanOutput {
  bool removed = false;
};

// Holds nothing: its only field is answered by a resolver.
struct Metrics {};

struct EdgeInsights {
  std::shared_ptr<const api::Edges> api_edges;
  std::shared_ptr<const api::Duplicates> api_duplicates;
};

struct EdgeMatrixEntry {
  std::string a;
  std::string b;
  nlohmann::json links = nlohmann::json::object();  // link ID -> boolean
};

// A value of the current record selection; never changed once made.
struct RecordInsights {
  APIRecordList api_records;
};

struct FrequencyDistributionEntry {
  nlohmann::json value;  // null when absent
  int64_t frequency = 0;
  double percentage = 0;
};

}  // namespace server::graph::model

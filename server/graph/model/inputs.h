// The GraphQL input objects that are decoded into records of this package. An optional member is
// absent when the request gave null or nothing; the executor adds no defaults.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/graph/model/enums.h"
#include "server/graph/model/time.h"

namespace server::graph::model {

struct AddressInput {
  std::optional<std::string> street;
  std::optional<std::string> postal_code;
  std::optional<std::string> city;
  std::optional<std::string> country;
  std::optional<std::string> lat;
  std::optional<std::string> lng;
};

struct RecordInput {
  std::string id;
  std::string source;
  std::optional<std::string> source_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> date_of_birth;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::shared_ptr<AddressInput> address;
  std::optional<Time> recorded_at;
};

struct SearchParams {
  std::string source;
  std::optional<std::string> source_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> date_of_birth;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::shared_ptr<AddressInput> address;
};

struct FilterCondition {
  std::string field;
  nlohmann::json equals;  // null when absent
  std::optional<bool> is_null;
  std::optional<std::string> starts_with;
  std::optional<std::string> ends_with;
  std::optional<std::string> like_regex;
  std::optional<double> less_than;
  std::optional<double> less_equals;
  std::optional<double> greater_than;
  std::optional<double> greater_equals;
  std::optional<Time> after;
  std::optional<Time> since;
  std::optional<Time> before;
  std::optional<Time> until;
  std::optional<bool> invert;
  std::optional<bool> case_sensitive;
};

struct SortCriteria {
  std::string field;
  std::optional<SortDirection> direction;
};

struct SearchInput {
  std::shared_ptr<SearchParams> parameters;
  // Absent when the request left it out or gave null.
  std::optional<std::vector<std::shared_ptr<FilterCondition>>> consider_records;
  std::optional<int64_t> page;
  std::shared_ptr<SortCriteria> sort;
  std::optional<int64_t> page_size;
  std::optional<std::string> search_rules;
};

struct SubmitInput {
  std::vector<std::shared_ptr<RecordInput>> records;
};

struct SubmitWithPreviewInput {
  std::vector<std::shared_ptr<RecordInput>> records;
  std::optional<bool> dry_run;
};

// JSON forms with the declared keys; optional members are left out when absent ("address" and the
// required members always written; a SearchInput's optional members also when empty).
nlohmann::json ToJSON(const AddressInput& v);
nlohmann::json ToJSON(const RecordInput& v);
nlohmann::json ToJSON(const SearchParams& v);
nlohmann::json ToJSON(const FilterCondition& v);
nlohmann::json ToJSON(const SortCriteria& v);
nlohmann::json ToJSON(const SearchInput& v);
nlohmann::json ToJSON(const SubmitInput& v);
nlohmann::json ToJSON(const SubmitWithPreviewInput& v);

}  // namespace server::graph::model

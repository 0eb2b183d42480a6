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
  std::optional<std::string> Street;
  std::optional<std::string> PostalCode;
  std::optional<std::string> City;
  std::optional<std::string> Country;
  std::optional<std::string> Lat;
  std::optional<std::string> Lng;
};

struct SearchParams {
  std::string Source;
  std::optional<std::string> SourceID;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> DateOfBirth;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::shared_ptr<AddressInput> Address;
};

struct FilterCondition {
  std::string Field;
  nlohmann::json Equals;  // null when absent
  std::optional<bool> IsNull;
  std::optional<std::string> StartsWith;
  std::optional<std::string> EndsWith;
  std::optional<std::string> LikeRegex;
  std::optional<double> LessThan;
  std::optional<double> LessEquals;
  std::optional<double> GreaterThan;
  std::optional<double> GreaterEquals;
  std::optional<Time> After;
  std::optional<Time> Since;
  std::optional<Time> Before;
  std::optional<Time> Until;
  std::optional<bool> Invert;
  std::optional<bool> CaseSensitive;
};

struct SortCriteria {
  std::string Field;
  std::optional<SortDirection> Direction;
};

struct SearchInput {
  std::shared_ptr<SearchParams> Parameters;
  // Absent when the request left it out or gave null.
  std::optional<std::vector<std::shared_ptr<FilterCondition>>> ConsiderRecords;
  std::optional<int64_t> Page;
  std::shared_ptr<SortCriteria> Sort;
  std::optional<int64_t> PageSize;
  std::optional<std::string> SearchRules;
};

// A submission's records are handed over in the JSON form the core keeps of a record, read
// straight off the coerced arguments: "id" and "source" always (texts), the other text fields
// only when given other than null, "address" always an object holding the address fields given
// other than null, and "recordedAt" when given, written as FormatTime writes it.
struct SubmitInput {
  std::vector<nlohmann::json> Records;
};

struct SubmitWithPreviewInput {
  std::vector<nlohmann::json> Records;
  std::optional<bool> DryRun;
};

// JSON forms with the declared keys; optional members are left out when absent ("address" and the
// required members always written; a SearchInput's optional members also when empty).
nlohmann::json ToJSON(const AddressInput& v);
nlohmann::json ToJSON(const SearchParams& v);
nlohmann::json ToJSON(const FilterCondition& v);
nlohmann::json ToJSON(const SortCriteria& v);
nlohmann::json ToJSON(const SearchInput& v);

}  // namespace server::graph::model

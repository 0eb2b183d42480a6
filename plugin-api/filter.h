// One record filter condition: a path into the record and criteria that must all hold. Absent
// criteria do not take part; Invert negates the result and CaseSensitive governs the text
// criteria. A list of conditions keeps the records that meet all of them.
//
// JSON form: the field names are the keys, in declaration order, absent values as null.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugin-api/record.h"

namespace plugin_api {

struct FilterCondition {
  std::string Path;
  std::optional<Json> Equals;
  std::optional<bool> IsNull;
  std::optional<std::string> StartsWith;
  std::optional<std::string> EndsWith;
  std::optional<std::string> LikeRegex;
  std::optional<double> LessThan;
  std::optional<double> LessEquals;
  std::optional<double> GreaterThan;
  std::optional<double> GreaterEquals;
  std::optional<TimePoint> After;
  std::optional<TimePoint> Since;
  std::optional<TimePoint> Before;
  std::optional<TimePoint> Until;
  std::optional<bool> Invert;
  std::optional<bool> CaseSensitive;

  bool operator==(const FilterCondition&) const = default;
};

void WriteFilterCondition(platform::json::Writer& w, const FilterCondition& condition);
void WriteFilterConditions(platform::json::Writer& w, const std::vector<FilterCondition>& list,
                           const MarshalOptions& options = {});
// A JSON null under "Equals" reads as absent.
FilterCondition FilterConditionFromJson(const Json& json);
std::vector<FilterCondition> FilterConditionsFromJson(const Json& json);

}  // namespace plugin_api

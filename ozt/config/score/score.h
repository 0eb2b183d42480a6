// The "scores" member of the rule configuration: score attributes by category, kept for the core's
// consistency scoring. Decoding throws platform::errors::Error.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"

namespace ozt::config::score {

using Json = platform::json::Json;

// A score category; "consistency" is the only one.
enum class Category { kConsistency };

// How two values of a scored attribute are compared. kNone: the configuration gave no "type".
enum class AttributeType { kNone, kText, kDate, kNumeric };

std::string_view String(Category category);
std::string_view String(AttributeType type);

// "consistency" (exact letters); anything else: "invalid score category {}".
Category UnmarshalCategoryText(std::string_view text);
// A JSON string, then UnmarshalCategoryText.
Category UnmarshalCategoryJson(const Json& value);
// A JSON string "text", "date" or "numeric"; another string: "invalid score type {}".
AttributeType UnmarshalAttributeTypeJson(const Json& value);

struct Config {
  std::string resolver_id;                    // "resolverID"
  double weight = 0;                          // "weight"
  AttributeType type = AttributeType::kNone;  // "type"

  bool operator==(const Config&) const = default;
};

// One score configuration object; member names match regardless of case, unknown members are
// ignored, absent or null members keep their zero value.
Config DecodeConfig(const Json& value);

using Scores = std::map<Category, std::vector<Config>>;

// The "scores" object; null gives no categories.
Scores DecodeScores(const Json& value);

}  // namespace ozt::config::score

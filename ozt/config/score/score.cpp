/*
 * Turns the parsed "scores" member into typed values and throws an Error for whatever it cannot
 * place. DecodeScores walks the categories and hands each list element to DecodeConfig, which
 * passes the text members through ReadString. Both decoders take null as nothing given and check
 * the JSON kind before reading, so a wrong kind is reported together with the field it was meant
 * for.
 */
#include "ozt/config/score/score.h"

#include "platform/errors/errors.h"

namespace ozt::config::score {
namespace {

using platform::errors::Errorf;

// The JSON reader's refusal of a value of the wrong kind for a field.
std::string ReadString(const Json& value, std::string_view field) {
  if (!value.is_string()) {
    throw Errorf("cannot read {} into {}: expected a string", value.type_name(), field);
  }
  return value.get<std::string>();
}

}  // namespace

std::string_view String(Category category) {
  switch (category) {
    case Category::kConsistency:
      return "consistency";
  }
  return "";
}

std::string_view String(AttributeType type) {
  switch (type) {
    case AttributeType::kText:
      return "text";
    case AttributeType::kDate:
      return "date";
    case AttributeType::kNumeric:
      return "numeric";
    // Prints as the empty string, which UnmarshalAttributeTypeJson refuses: a type that was not
    // given must be left out when written back, not written as "".
    case AttributeType::kNone:
      break;
  }
  return "";
}

Category UnmarshalCategoryText(std::string_view text) {
  if (text == "consistency") return Category::kConsistency;
  throw Errorf("invalid score category {}", text);
}

Category UnmarshalCategoryJson(const Json& value) {
  return UnmarshalCategoryText(ReadString(value, "score category"));
}

AttributeType UnmarshalAttributeTypeJson(const Json& value) {
  std::string text = ReadString(value, "score type");
  if (text == "text") return AttributeType::kText;
  if (text == "date") return AttributeType::kDate;
  if (text == "numeric") return AttributeType::kNumeric;
  throw Errorf("invalid score type {}", text);
}

Config DecodeConfig(const Json& value) {
  Config config;
  if (value.is_null()) return config;
  if (!value.is_object()) {
    throw Errorf("cannot read {} into score configuration: expected an object", value.type_name());
  }
  if (const Json* id = platform::json::FindMember(value, "resolverID"); id && !id->is_null()) {
    config.resolver_id = ReadString(*id, "score resolverID");
  }
  if (const Json* weight = platform::json::FindMember(value, "weight");
      weight && !weight->is_null()) {
    // Whole numbers pass and are widened to double; a quoted number such as "1" is refused, not
    // parsed.
    if (!weight->is_number()) {
      throw Errorf("cannot read {} into score weight: expected a number", weight->type_name());
    }
    config.weight = weight->get<double>();
  }
  if (const Json* type = platform::json::FindMember(value, "type"); type && !type->is_null()) {
    config.type = UnmarshalAttributeTypeJson(*type);
  }
  return config;
}

Scores DecodeScores(const Json& value) {
  Scores scores;
  if (value.is_null()) return scores;
  if (!value.is_object()) {
    throw Errorf("cannot read {} into scores: expected an object", value.type_name());
  }
  for (const auto& [key, list] : value.items()) {
    // Checked before the list, so an unknown category fails even when its list is null or empty.
    Category category = UnmarshalCategoryText(key);
    std::vector<Config> configs;
    // A null list still files its category, with no configurations: {"consistency": null} gives
    // one entry.
    if (!list.is_null()) {
      if (!list.is_array()) {
        throw Errorf("cannot read {} into scores of {}: expected a list", list.type_name(), key);
      }
      for (const auto& element : list) configs.push_back(DecodeConfig(element));
    }
    scores[category] = std::move(configs);
  }
  return scores;
}

}  // namespace ozt::config::score

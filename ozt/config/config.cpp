/*
 * Turns the JSON rule configuration into plain records. ReadConfig parses the first value of a
 * stream and hands it to DecodeConfig, which takes the members one after another and runs a record
 * decoder over each list or map entry. The first bad value throws, so a caller never gets a
 * half-filled Config. IDs are copied as they stand: whether they are unique, or refer to something
 * that exists, is not checked here.
 */
#include "ozt/config/config.h"

#include "ozt/config/decode.h"
#include "platform/errors/errors.h"

namespace ozt::config {
namespace {

using platform::errors::Errorf;

// Member reports null as missing, so both give a map without keys; any other kind than an object
// is refused.
Attributes DecodeAttributes(const Json& object) {
  const Json* member = decode::Member(object, "attributes");
  if (member == nullptr) return Attributes();
  decode::RequireObject(*member, "attributes");
  return Attributes(*member);
}

// Shared by comparers, tokenizers and matchers, whose records have the same shape. A missing id or
// type reads as an empty string and is not refused here.
ComponentConfig DecodeComponent(const Json& value) {
  decode::RequireObject(value, "component");
  return ComponentConfig{decode::String(value, "id"), decode::String(value, "type"),
                         DecodeAttributes(value)};
}

InputPinConfig DecodeInputPin(const Json& value) {
  decode::RequireObject(value, "input pin");
  return InputPinConfig{decode::String(value, "sourceID"), decode::String(value, "sourcePin")};
}

TransformerConfig DecodeTransformer(const Json& value) {
  decode::RequireObject(value, "transformer");
  TransformerConfig config{
      decode::String(value, "id"), decode::String(value, "type"), DecodeAttributes(value), {}};
  if (const Json* pins = decode::Member(value, "inputPins")) {
    decode::RequireObject(*pins, "inputPins");
    for (const auto& [name, pin] : pins->items()) {
      // A null entry is kept under its name, which differs from having no entry at all;
      // DecodeInputPin would refuse the null.
      if (pin.is_null()) {
        config.input_pins[name] = std::nullopt;
      } else {
        config.input_pins[name] = DecodeInputPin(pin);
      }
    }
  }
  return config;
}

ResolverConfig DecodeResolver(const Json& value) {
  decode::RequireObject(value, "resolver");
  ResolverConfig config{decode::String(value, "id"), {}, DecodeAttributes(value)};
  // Without this member both strings of the pin stay empty, so an absent pin cannot be told from
  // one with empty names.
  if (const Json* pin = decode::Member(value, "inputPin")) config.input_pin = DecodeInputPin(*pin);
  return config;
}

RuleConfig DecodeRule(const Json& value) {
  decode::RequireObject(value, "rule");
  return RuleConfig{decode::String(value, "id"), decode::StringList(value, "matcherIDs"),
                    DecodeAttributes(value)};
}

RuleSetConfig DecodeRuleSet(const Json& value) {
  decode::RequireObject(value, "rule set");
  return RuleSetConfig{decode::String(value, "id"), decode::StringList(value, "ruleIDs")};
}

MutationRuleSetConfig DecodeMutationGroup(const Json& value) {
  decode::RequireObject(value, "mutation rule set group");
  MutationRuleSetConfig config{decode::String(value, "indexRuleSetID"),
                               decode::String(value, "linkRuleSetID"), std::nullopt};
  // decode::String gives an empty string for a missing member, so presence is tested first. Null
  // leaves the optional unset, while "" sets it to an empty ID.
  if (decode::Member(value, "deduplicateRuleSetID") != nullptr) {
    config.deduplicate_rule_set_id = decode::String(value, "deduplicateRuleSetID");
  }
  return config;
}

// Keeps the document's order. A null element is not skipped: it reaches decode_one, and the record
// decoders used here refuse it as not being an object.
template <typename T, typename F>
std::vector<T> DecodeList(const Json& document, std::string_view name, F decode_one) {
  std::vector<T> out;
  for (const auto& element : decode::List(document, name)) out.push_back(decode_one(element));
  return out;
}

// Keys are kept exactly as written; only the member name itself is matched regardless of case.
// What a null entry means is up to decode_one.
template <typename T, typename F>
std::map<std::string, T> DecodeMap(const Json& document, std::string_view name, F decode_one) {
  std::map<std::string, T> out;
  const Json* member = decode::Member(document, name);
  if (member == nullptr) return out;
  decode::RequireObject(*member, name);
  for (const auto& [key, value] : member->items()) out[key] = decode_one(value);
  return out;
}

// A null entry keeps its key with an empty ID, so "default": null yields "default" mapped to "".
std::string DecodeStringValue(const Json& value) {
  if (value.is_null()) return "";
  if (!value.is_string()) {
    throw Errorf("cannot read {} into a rule set ID: expected a string", value.type_name());
  }
  return value.get<std::string>();
}

}  // namespace

Config DecodeConfig(const Json& document) {
  Config config;
  // A null document counts as an empty configuration; it must be caught before the object check,
  // which would throw.
  if (document.is_null()) return config;
  decode::RequireObject(document, "rule configuration");
  config.comparers = DecodeList<ComparerConfig>(document, "comparers", DecodeComponent);
  config.tokenizers = DecodeList<TokenizerConfig>(document, "tokenizers", DecodeComponent);
  config.transformers = DecodeList<TransformerConfig>(document, "transformers", DecodeTransformer);
  config.resolvers = DecodeList<ResolverConfig>(document, "resolvers", DecodeResolver);
  config.matchers = DecodeList<MatcherConfig>(document, "matchers", DecodeComponent);
  config.rules = DecodeList<RuleConfig>(document, "rules", DecodeRule);
  config.rule_sets = DecodeList<RuleSetConfig>(document, "ruleSets", DecodeRuleSet);
  config.search_rule_set_ids =
      DecodeMap<std::string>(document, "searchRuleSetIDs", DecodeStringValue);
  config.mutation_rule_set_groups =
      DecodeMap<MutationRuleSetConfig>(document, "mutationRuleSetGroups", DecodeMutationGroup);
  config.consistency_rule_set_ids =
      DecodeMap<std::string>(document, "consistencyRuleSetIDs", DecodeStringValue);
  if (const Json* scores = decode::Member(document, "scores")) {
    config.scores = score::DecodeScores(*scores);
  }
  config.reference_lists =
      DecodeList<ReferenceListConfig>(document, "referenceLists", DecodeReferenceListConfig);
  return config;
}

Config ReadConfig(std::istream& in) {
  platform::json::ParseOptions options;
  // Set for the whole parse because not every number passes through Attributes, which would
  // convert it: reference-list cells are copied straight from the document.
  options.numbers_as_float = true;
  return DecodeConfig(platform::json::ParseFirst(in, options));
}

}  // namespace ozt::config

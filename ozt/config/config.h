// The rule-configuration document and its member records. Decoding matches member names regardless
// of letter case, ignores unknown members, treats missing or null members as empty and reads every
// number as a 64-bit float. Decoding failures throw platform::errors::Error.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/config/score/score.h"
#include "platform/json/json.h"

namespace ozt::config {

// A comparer, tokenizer or matcher record: "id", "type" (kind name), "attributes".
struct ComponentConfig {
  std::string id;
  std::string type;
  Attributes attributes;
};
using ComparerConfig = ComponentConfig;
using TokenizerConfig = ComponentConfig;
using MatcherConfig = ComponentConfig;

// "sourceID" and "sourcePin": the output pin of another transformer.
struct InputPinConfig {
  std::string source_id;
  std::string source_pin;
};

struct TransformerConfig {
  std::string id;
  std::string type;
  Attributes attributes;
  // "inputPins": input-pin name -> source, or nullopt for a null entry (the input's own data).
  std::map<std::string, std::optional<InputPinConfig>> input_pins;
};

struct ResolverConfig {
  std::string id;
  InputPinConfig input_pin;  // "inputPin"; missing reads as empty strings
  Attributes attributes;
};

struct RuleConfig {
  std::string id;
  std::vector<std::string> matcher_ids;  // "matcherIDs"
  Attributes attributes;
};

struct RuleSetConfig {
  std::string id;
  std::vector<std::string> rule_ids;  // "ruleIDs"
};

struct MutationRuleSetConfig {
  std::string index_rule_set_id;                       // "indexRuleSetID"
  std::string link_rule_set_id;                        // "linkRuleSetID"
  std::optional<std::string> deduplicate_rule_set_id;  // "deduplicateRuleSetID"; null/missing: none
};

struct Config {
  std::vector<ComparerConfig> comparers;
  std::vector<TokenizerConfig> tokenizers;
  std::vector<TransformerConfig> transformers;
  std::vector<ResolverConfig> resolvers;
  std::vector<MatcherConfig> matchers;
  std::vector<RuleConfig> rules;
  std::vector<RuleSetConfig> rule_sets;                                   // "ruleSets"
  std::map<std::string, std::string> search_rule_set_ids;                 // "searchRuleSetIDs"
  std::map<std::string, MutationRuleSetConfig> mutation_rule_set_groups;  // "mutationRuleSetGroups"
  std::map<std::string, std::string> consistency_rule_set_ids;            // "consistencyRuleSetIDs"
  score::Scores scores;                                                   // "scores"
  std::vector<ReferenceListConfig> reference_lists;                       // "referenceLists"
};

// Decodes the document from a parsed JSON value.
Config DecodeConfig(const Json& document);
// Reads the first JSON value from in (nothing after it is read) and decodes it.
Config ReadConfig(std::istream& in);

}  // namespace ozt::config

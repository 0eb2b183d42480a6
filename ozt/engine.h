// The matching engine: built once from the rule-configuration document and read-only afterwards,
// shared by every task without locks. It files every rule set under its rule-set type and group
// and keeps the score configuration and the matchers by ID.
//
// The engine owns every component of the configuration (transformers, comparers, tokenizers,
// matchers, rules); the rule sets it hands out stay valid while the engine lives.
#pragma once

#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ozt/config/score/score.h"
#include "ozt/matcher/matcher.h"
#include "ozt/rule_set.h"
#include "ozt/rule_set_type.h"
#include "platform/context/context.h"

namespace ozt {

// Group ID -> rule set (absent only for a mutation group without a deduplicate rule set).
using RuleSetGroups = std::map<std::string, RuleSet>;
// Every one of the five types is present, each with its groups (possibly none).
using RuleSetTable = std::map<RuleSetType, RuleSetGroups>;

class Engine {
 public:
  Engine(RuleSetTable rule_sets, config::score::Scores scores,
         std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers,
         std::shared_ptr<const void> components);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Throws "invalid matcher {}".
  std::shared_ptr<const matcher::Matcher> Matcher(const std::string& id) const;
  // The rule set of the type and group; throws "invalid rule set group {}" when the type has no
  // such group. An absent deduplicate rule set is returned without error.
  ozt::RuleSet RuleSet(RuleSetType type, const std::string& group) const;
  const RuleSetTable& RuleSets() const { return rule_sets_; }
  // The score attributes of a category; empty when the configuration gives none.
  std::vector<config::score::Config> ScoreConfig(config::score::Category category) const;
  // Releases nothing: the engine lives until the end of the process.
  void Shutdown() const {}

 private:
  RuleSetTable rule_sets_;
  config::score::Scores scores_;
  std::map<std::string, std::shared_ptr<const matcher::Matcher>> matchers_;
  std::shared_ptr<const void> components_;  // Keeps the value graph's components alive.
};

// Builds the engine from the document read from reader (only its first JSON value is read). The
// context bounds the loading of reference lists. Every failure throws platform::errors::Error and
// nothing of a failed construction is kept. A cycle in the value graph is refused.
std::unique_ptr<Engine> NewEngine(const platform::context::Context& ctx, std::istream& reader);

}  // namespace ozt

#include "ozt/rule_set.h"

#include "ozt/context/context.h"
#include "ozt/pin/pin.h"

namespace ozt {
namespace {

platform::context::Context EvaluationContext(const platform::context::Context& ctx,
                                             RuleSetType type, const std::string& input_id,
                                             const Json& data) {
  return pin::WithCache(context::WithRuleSetType(ctx, std::string(String(type))), input_id, data);
}

const RuleList& NoRules() {
  static const RuleList* rules = new RuleList();
  return *rules;
}

}  // namespace

UntypedRuleSet::UntypedRuleSet(RuleList rules, std::shared_ptr<const Resolvers> resolvers)
    : rules_(std::move(rules)),
      resolvers_(resolvers ? std::move(resolvers) : std::make_shared<const Resolvers>()) {}

index::Index UntypedRuleSet::Index(const platform::context::Context& ctx, Input& input,
                                   RuleSetType type) const {
  std::string input_id = input.ID();
  // Writes go into this same object, so resolvers evaluated later read them (unless cached).
  const Json& data = input.Data();
  platform::context::Context eval_ctx = EvaluationContext(ctx, type, input_id, data);
  auto* modifiable = dynamic_cast<Modifiable*>(&input);
  resolver::Values values;
  for (const resolver::Resolver& r : *resolvers_) {
    r.Resolve(eval_ctx, data, values);
    if (modifiable != nullptr && !r.TargetFieldPath().empty()) {
      modifiable->Modify(r.TargetFieldPath(), values[r.ID()]);
      pin::DataChanged(eval_ctx, data);
    }
  }
  // The rules share matchers: each matcher indexes the input once.
  rule::MatcherIndexes memo;
  index::Index result;
  for (const auto& rule : rules_) {
    result.Add(rule->Index(eval_ctx, input_id, values, &memo));
  }
  return result;
}

Resolved UntypedRuleSet::Resolve(const platform::context::Context& ctx, const Input& input,
                                 RuleSetType type) const {
  const Json& data = input.Data();
  platform::context::Context eval_ctx = EvaluationContext(ctx, type, input.ID(), data);
  Resolved resolved;
  for (const resolver::Resolver& r : *resolvers_) {
    r.Resolve(eval_ctx, data, resolved.values);
  }
  resolved.resolvers = *resolvers_;
  return resolved;
}

Hits UntypedRuleSet::Matches(const index::Index& idx1, const index::Index& idx2) const {
  Hits hits;
  for (const auto& rule : rules_) {
    for (const auto& [record_id, score] : rule->Matches(idx1, idx2)) {
      hits[record_id][rule->ID()] = score;
    }
  }
  return hits;
}

std::shared_ptr<const UntypedRuleSet> NewUntypedRuleSet(
    RuleList rules, std::shared_ptr<const Resolvers> resolvers) {
  return std::make_shared<const UntypedRuleSet>(std::move(rules), std::move(resolvers));
}

index::Index RuleSet::Index(const platform::context::Context& ctx, Input& input) const {
  if (IsAbsent()) return index::Index();
  return rule_set_->Index(ctx, input, type_);
}

Resolved RuleSet::Resolve(const platform::context::Context& ctx, const Input& input) const {
  if (IsAbsent()) return Resolved();
  return rule_set_->Resolve(ctx, input, type_);
}

Hits RuleSet::Matches(const index::Index& idx1, const index::Index& idx2) const {
  if (IsAbsent()) return Hits();
  return rule_set_->Matches(idx1, idx2);
}

const RuleList& RuleSet::Rules() const { return IsAbsent() ? NoRules() : rule_set_->Rules(); }

RuleSet NewRuleSet(std::shared_ptr<const UntypedRuleSet> rule_set, RuleSetType type) {
  return RuleSet(std::move(rule_set), type);
}

}  // namespace ozt

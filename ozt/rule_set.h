// Rule sets: what the rest of the system asks the matching engine for. A rule set resolves an
// input's values through the value graph, indexes it rule by rule, and compares two indexes into
// hits (record ID -> rule ID -> score).
//
// An UntypedRuleSet holds its rules and the engine's resolver list; a RuleSet binds one to the
// rule-set type under which it was filed, and may be absent (a mutation group without a
// deduplicate rule set): every operation of an absent rule set gives an empty result. Rule sets
// are read-only and shared by all tasks; the engine that built them must outlive them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/index/index.h"
#include "ozt/input.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"
#include "ozt/rule/rule.h"
#include "ozt/rule_set_type.h"
#include "platform/context/context.h"

namespace ozt {

// Record ID -> rule ID -> score from 1 to 100; a record is listed only with the rules that
// matched it.
using Hits = std::map<std::string, std::map<std::string, matcher::Score>>;

using RuleList = std::vector<std::shared_ptr<const rule::Rule>>;

class HitGroups;  // ozt/hit_groups.h
using Resolvers = std::vector<resolver::Resolver>;

struct Resolved {
  resolver::Values values;
  std::span<const resolver::Resolver> resolvers;  // The engine's resolver list.
};

class UntypedRuleSet {
 public:
  // shared_rules: the rules that other rule sets indexing the same inputs hold as well (see
  // Index); empty by default.
  UntypedRuleSet(RuleList rules, std::shared_ptr<const Resolvers> resolvers,
                 const std::set<const rule::Rule*>& shared_rules = {});

  // Evaluates the resolvers the rules read (every resolver of the engine when a matcher does not
  // tell what it reads, or when the input is Modifiable: values with a target field path are then
  // written back), then joins the indexes of all rules. Rule and Modify errors pass through; a
  // failed call gives no index.
  //
  // In a cache pool, the index of a shared rule whose matchers read only values that are the same
  // under every rule-set type is the same under every type: the first type that makes it keeps a
  // copy beside the input's type-free values, and the next type takes it instead of making it.
  index::Index Index(const platform::context::Context& ctx, Input& input, RuleSetType type) const;
  // The resolved values of every resolver, without writing anything back.
  Resolved Resolve(const platform::context::Context& ctx, const Input& input,
                   RuleSetType type) const;
  // Scores the records of idx1's values against idx2, rule by rule.
  Hits Matches(const index::Index& idx1, const index::Index& idx2) const;
  Hits Matches(const index::IndexView& idx1, const index::Index& idx2) const;
  // The hits of Matches, grouped (records with equal rules and scores share a group).
  HitGroups MatchGroups(const index::Index& idx1, const index::Index& idx2) const;
  HitGroups MatchGroups(const index::IndexView& idx1, const index::Index& idx2) const;
  const RuleList& Rules() const { return rules_; }

 private:
  // One rule that matched a record: the rule's ID (owned by the rule) and its score.
  struct RuleHit {
    const std::string* rule_id;
    matcher::Score score;
    bool operator==(const RuleHit& o) const { return rule_id == o.rule_id && score == o.score; }
  };
  struct RuleHitsLess {
    bool operator()(const std::vector<RuleHit>& a, const std::vector<RuleHit>& b) const {
      return std::lexicographical_compare(
          a.begin(), a.end(), b.begin(), b.end(), [](const RuleHit& x, const RuleHit& y) {
            return x.rule_id != y.rule_id ? std::less<>()(x.rule_id, y.rule_id) : x.score < y.score;
          });
    }
  };
  // Each record of idx1 that a rule matches against idx2, in byte order of the record IDs, with
  // its rules (distinct IDs, in byte order) and scores. The views live for the call.
  using RecordVisitor =
      std::function<void(std::string_view record, const std::vector<RuleHit>& rules)>;
  void VisitMatches(const index::IndexView& idx1, const index::Index& idx2,
                    const RecordVisitor& visit) const;

  RuleList rules_;                              // In configuration order.
  std::shared_ptr<const Resolvers> resolvers_;  // Never null; shared by every rule set.
  // Positions in *resolvers_ of the resolvers whose values the rules' indexes read (the union of
  // the matchers' IndexInputs), ascending; every position when a matcher does not tell.
  std::vector<uint32_t> read_resolvers_;
  // The IDs of the resolvers whose values may differ between rule-set types (their pins are not
  // shared across types).
  std::vector<std::string> type_dependent_;
  std::vector<uint32_t> rule_ranks_;  // Per rule of rules_: its place in the order of rule IDs.
  // Per rule of rules_: MatchScratch::Sharing of each matcher position.
  std::vector<std::vector<uint8_t>> sharing_;
  // Per rule of rules_: its index may be kept for the input's other rule-set types (see Index): a
  // shared rule whose matchers all tell what they read, none of it dependent on the type.
  std::vector<bool> kept_across_types_;
};

std::shared_ptr<const UntypedRuleSet> NewUntypedRuleSet(
    RuleList rules, std::shared_ptr<const Resolvers> resolvers,
    const std::set<const rule::Rule*>& shared_rules = {});

class RuleSet {
 public:
  // An absent rule set.
  RuleSet() = default;
  RuleSet(std::shared_ptr<const UntypedRuleSet> rule_set, RuleSetType type)
      : rule_set_(std::move(rule_set)), type_(type) {}

  bool IsAbsent() const { return rule_set_ == nullptr; }
  RuleSetType Type() const { return type_; }

  index::Index Index(const platform::context::Context& ctx, Input& input) const;
  Resolved Resolve(const platform::context::Context& ctx, const Input& input) const;
  Hits Matches(const index::Index& idx1, const index::Index& idx2) const;
  Hits Matches(const index::IndexView& idx1, const index::Index& idx2) const;
  HitGroups MatchGroups(const index::Index& idx1, const index::Index& idx2) const;
  HitGroups MatchGroups(const index::IndexView& idx1, const index::Index& idx2) const;
  const RuleList& Rules() const;

 private:
  std::shared_ptr<const UntypedRuleSet> rule_set_;  // nullptr when absent.
  RuleSetType type_ = RuleSetIndex;
};

RuleSet NewRuleSet(std::shared_ptr<const UntypedRuleSet> rule_set, RuleSetType type);

}  // namespace ozt

#include "ozt/rule_set.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <set>
#include <string_view>

#include "ozt/context/context.h"
#include "ozt/hit_groups.h"
#include "ozt/pin/pin.h"

namespace ozt {
namespace {

platform::context::Context EvaluationContext(const platform::context::Context& ctx,
                                             RuleSetType type, const std::string& input_id,
                                             const Json& data) {
  return pin::WithCache(context::WithRuleSetType(ctx, std::string(String(type))), input_id, data);
}

// What the rule sets keep of one input across its rule-set types in a cache pool (the pool's
// TypeFreeSlot, dropped with the type-free values whenever the input's data changes).
struct AcrossTypes {
  rule::SharedMatcherIndexes matchers;
  // The rules of every rule set that used this slot: `matchers` finds its entries by their
  // matchers' addresses and `rule_indexes` by their rules' addresses, so these are held for as
  // long as those entries are, and no rule or matcher made later can take such an address.
  std::vector<std::shared_ptr<const rule::Rule>> held;
  // The resolver list under which `matchers` was filled: its entries kept while the values came
  // from `values` take the values of type-free resolvers as steady, which they are only for one
  // list.
  std::shared_ptr<const Resolvers> matchers_of;
  // The IDs of the resolvers of that list whose values may differ between rule-set types: the
  // inputs the entries kept from `values` compare.
  std::vector<std::string> type_dependent;
  // The resolver list whose values `values` holds (null while it holds none), and per resolver of
  // it whether its value is there: a type resolves only what its rules read, and a resolver may
  // fail on the way. Values of pins shared across rule-set types are the same for every type, the
  // others are resolved again by each type over the last type's.
  std::shared_ptr<const Resolvers> resolvers;
  std::vector<bool> resolved;
  resolver::Values values;
  // Indexes of rules kept for the input's other types (UntypedRuleSet::Index), made from the
  // type-free values of `values`: dropped with them. A type that finds its rule's index here takes
  // it, leaving the rule null in its place; every entry before rule_indexes_taken is taken.
  std::vector<std::pair<const rule::Rule*, index::Index>> rule_indexes;
  size_t rule_indexes_taken = 0;
};

// The context's AcrossTypes, made on first use; null without a pool or data.
std::shared_ptr<AcrossTypes> AcrossTypesOf(const platform::context::Context& ctx) {
  std::shared_ptr<void>* slot = pin::TypeFreeSlot(ctx);
  if (slot == nullptr) return nullptr;
  if (!*slot) *slot = std::make_shared<AcrossTypes>();
  return std::static_pointer_cast<AcrossTypes>(*slot);
}

const RuleList& NoRules() {
  static const RuleList* rules = new RuleList();
  return *rules;
}

}  // namespace

UntypedRuleSet::UntypedRuleSet(RuleList rules, std::shared_ptr<const Resolvers> resolvers,
                               const std::set<const rule::Rule*>& shared_rules)
    : rules_(std::move(rules)),
      resolvers_(resolvers ? std::move(resolvers) : std::make_shared<const Resolvers>()),
      rule_ranks_(rules_.size()) {
  std::vector<uint32_t> by_id(rules_.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  std::stable_sort(by_id.begin(), by_id.end(),
                   [this](uint32_t a, uint32_t b) { return rules_[a]->ID() < rules_[b]->ID(); });
  for (uint32_t rank = 0; rank < by_id.size(); ++rank) rule_ranks_[by_id[rank]] = rank;
  std::set<std::string> read;
  bool reads_any = false;
  for (const auto& r : rules_) {
    for (const auto& m : r->Matchers()) {
      std::optional<std::vector<std::string>> inputs = m->IndexInputs();
      if (!inputs) {
        reads_any = true;
        break;
      }
      read.insert(inputs->begin(), inputs->end());
    }
  }
  for (uint32_t i = 0; i < resolvers_->size(); ++i) {
    if (reads_any || read.contains((*resolvers_)[i].ID())) read_resolvers_.push_back(i);
  }
  for (const resolver::Resolver& r : *resolvers_) {
    if (!pin::SharedAcrossRuleSetTypes(r.InputPin())) type_dependent_.push_back(r.ID());
  }
  kept_across_types_.assign(rules_.size(), false);
  for (size_t i = 0; i < rules_.size(); ++i) {
    if (!shared_rules.contains(rules_[i].get())) continue;
    bool steady = true;
    for (const auto& m : rules_[i]->Matchers()) {
      std::optional<std::vector<std::string>> inputs = m->IndexInputs();
      steady =
          steady && inputs && std::none_of(inputs->begin(), inputs->end(), [&](const auto& id) {
            return std::find(type_dependent_.begin(), type_dependent_.end(), id) !=
                   type_dependent_.end();
          });
    }
    kept_across_types_[i] = steady;
  }
  // A kept score of a matcher that reads first parts only is read by a rule after the one that
  // kept it, or by the same rule for another pair of values: possible only where the rule has
  // more than one matcher reading parts (else two pairs differ in the parts of that matcher), or
  // has the matcher twice.
  auto has = [](const rule::Rule& r, const matcher::Matcher* m) {
    return std::any_of(r.Matchers().begin(), r.Matchers().end(),
                       [m](const auto& other) { return other.get() == m; });
  };
  sharing_.resize(rules_.size());
  for (size_t i = 0; i < rules_.size(); ++i) {
    const auto& matchers = rules_[i]->Matchers();
    size_t reading = 0;
    for (const auto& m : matchers) {
      const auto* key_only = dynamic_cast<const matcher::KeyOnlyMatcher*>(m.get());
      if (key_only == nullptr || !key_only->IsKeyOnly()) ++reading;
    }
    sharing_[i].assign(matchers.size(), 0);
    for (size_t p = 0; p < matchers.size(); ++p) {
      const matcher::Matcher* m = matchers[p].get();
      if (!m->ReadsFirstPartOnly()) continue;
      const bool itself =
          reading > 1 || std::count_if(matchers.begin(), matchers.end(),
                                       [m](const auto& other) { return other.get() == m; }) > 1;
      bool before = false;
      bool after = false;
      for (size_t j = 0; j < rules_.size(); ++j) {
        if (j == i || !has(*rules_[j], m)) continue;
        (j < i ? before : after) = true;
      }
      sharing_[i][p] = static_cast<uint8_t>((itself || before ? rule::MatchScratch::kFind : 0) |
                                            (itself || after ? rule::MatchScratch::kKeep : 0));
    }
  }
}

index::Index UntypedRuleSet::Index(const platform::context::Context& ctx, Input& input,
                                   RuleSetType type) const {
  std::string input_id = input.ID();
  // Writes go into this same object, so resolvers evaluated later read them (unless cached).
  const Json& data = input.Data();
  platform::context::Context eval_ctx = EvaluationContext(ctx, type, input_id, data);
  auto* modifiable = dynamic_cast<Modifiable*>(&input);
  // An input that takes no writes keeps its values for all its rule-set types in a cache pool:
  // a later type resolves again only the values that depend on the type. A type that kept values
  // of its own for the input before (its data changed since) resolves them on its own, as before.
  std::shared_ptr<AcrossTypes> across;
  if (modifiable == nullptr) {
    const std::shared_ptr<pin::PinCache> cache = pin::Cache(eval_ctx);
    if (cache && cache->empty()) across = AcrossTypesOf(eval_ctx);
  }
  resolver::Values own;
  resolver::Values& values = across ? across->values : own;
  if (across && across->resolvers != resolvers_) {
    values.clear();
    across->rule_indexes.clear();
    across->rule_indexes_taken = 0;
    across->resolvers = resolvers_;
    across->resolved.assign(resolvers_->size(), false);
    if (across->matchers_of != resolvers_) {
      across->matchers = rule::SharedMatcherIndexes();
      across->held.clear();
      across->matchers_of = resolvers_;
      across->type_dependent = type_dependent_;
    }
  }
  auto resolve = [&](uint32_t i) {
    const resolver::Resolver& r = (*resolvers_)[i];
    if (across && across->resolved[i] && pin::SharedAcrossRuleSetTypes(r.InputPin())) {
      pin::TookTypeFreeValues(eval_ctx);
      return;
    }
    r.Resolve(eval_ctx, data, values);
    if (across) across->resolved[i] = true;
    if (modifiable != nullptr && !r.TargetFieldPath().empty()) {
      modifiable->Modify(r.TargetFieldPath(), values[r.ID()]);
      pin::DataChanged(eval_ctx, data);
    }
  };
  // A value written back may be read by any later resolver: a Modifiable input resolves them all.
  if (modifiable != nullptr) {
    for (uint32_t i = 0; i < resolvers_->size(); ++i) resolve(i);
  } else {
    for (uint32_t i : read_resolvers_) resolve(i);
  }
  // The rules share matchers: each matcher indexes the input once, and a matcher whose index
  // depends on its values alone once for all the input's rule-set types in a cache pool.
  // Kept in `values` of the slot, the values of type-free resolvers stay as they are for as long
  // as the slot keeps its matcher entries; values of the task's own may not.
  const bool steady = across != nullptr;
  if (!across) across = AcrossTypesOf(eval_ctx);
  if (across) {
    across->matchers.SetVaryingInputs(steady ? &across->type_dependent : nullptr);
    across->held.insert(across->held.end(), rules_.begin(), rules_.end());
  }
  rule::MatcherIndexes memo(across ? &across->matchers : nullptr);
  index::Index result;
  // Kept by the types before this one: what this type keeps is for the types after it.
  const size_t kept_before = steady ? across->rule_indexes.size() : 0;
  for (size_t i = 0; i < rules_.size(); ++i) {
    const rule::Rule* rule = rules_[i].get();
    if (!steady || !kept_across_types_[i]) {
      result.Add(rule->Index(eval_ctx, input_id, values, &memo));
      continue;
    }
    // The rule's index rests on type-free values of `values` alone, as it did for the type that
    // kept it. Types take kept indexes in about the order they were kept: the search starts past
    // those taken first.
    auto& kept = across->rule_indexes;
    while (across->rule_indexes_taken < kept_before &&
           kept[across->rule_indexes_taken].first == nullptr) {
      ++across->rule_indexes_taken;
    }
    const auto end = kept.begin() + static_cast<std::ptrdiff_t>(kept_before);
    auto it = std::find_if(kept.begin() + static_cast<std::ptrdiff_t>(across->rule_indexes_taken),
                           end, [rule](const auto& k) { return k.first == rule; });
    if (it != end) {
      result.Add(std::move(it->second));
      it->first = nullptr;
      continue;
    }
    index::Index idx = rule->Index(eval_ctx, input_id, values, &memo);
    // An empty index costs little to make again (and its warnings are given again).
    if (!idx.empty()) kept.emplace_back(rule, idx);
    result.Add(std::move(idx));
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

void UntypedRuleSet::VisitMatches(const index::IndexView& idx1, const index::Index& idx2,
                                  const RecordVisitor& visit) const {
  // The rules share one scratch, so a pair of values that several rules compare with one matcher
  // is compared once. The hits are gathered as (record, rule) numbers first and sorted, so that
  // records come in byte order and each record's rules in the order of their IDs.
  // Records are numbered by the scratch, once for all rules. The task keeps its scratch from one
  // comparison to the next, so that its tables are sized to the work once (a visitor that compares
  // again gets one of its own).
  thread_local rule::MatchScratch task_scratch;
  thread_local bool task_scratch_busy = false;
  std::optional<rule::MatchScratch> own;
  const bool reuse = !task_scratch_busy;
  rule::MatchScratch& scratch = reuse ? task_scratch : own.emplace();
  struct Release {
    bool held;
    ~Release() {
      if (held) task_scratch_busy = false;
    }
  } release{reuse};
  if (reuse) {
    task_scratch_busy = true;
    scratch.Reset();
  }
  std::vector<rule::RecordScore> found;
  struct Entry {
    uint32_t record;
    uint32_t rule;  // The position in rules_, whose rank in rule_ranks_ orders the entries.
    matcher::Score score;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < rules_.size(); ++i) {
    found.clear();
    scratch.SetSharing(&sharing_[i]);
    rules_[i]->MatchesInto(idx1, idx2, scratch, found);
    for (const rule::RecordScore& r : found) {
      entries.push_back({r.record, static_cast<uint32_t>(i), r.score});
    }
  }
  if (entries.empty()) return;
  const std::vector<std::string_view>& records = scratch.RecordIDs();
  std::vector<uint32_t> by_id(records.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  std::sort(by_id.begin(), by_id.end(),
            [&records](uint32_t a, uint32_t b) { return records[a] < records[b]; });
  std::vector<uint32_t> record_ranks(records.size());
  for (uint32_t rank = 0; rank < by_id.size(); ++rank) record_ranks[by_id[rank]] = rank;
  // Entries placed by their record's rank (stable, so each record's entries stay in the order of
  // rules_), then each record's few entries sorted by rule ID.
  std::vector<size_t> cursor(records.size() + 1, 0);
  for (const Entry& e : entries) ++cursor[record_ranks[e.record] + 1];
  for (size_t i = 1; i < cursor.size(); ++i) cursor[i] += cursor[i - 1];
  std::vector<Entry> placed(entries.size());
  for (const Entry& e : entries) placed[cursor[record_ranks[e.record]]++] = e;
  auto by_rule = [this](const Entry& a, const Entry& b) {
    return rule_ranks_[a.rule] < rule_ranks_[b.rule];
  };
  std::vector<RuleHit> rule_hits;
  for (size_t begin = 0; begin < placed.size();) {
    size_t end = begin + 1;
    while (end < placed.size() && placed[end].record == placed[begin].record) ++end;
    // At most one entry per rule: sorted by insertion, which keeps entries of equal rank in their
    // order as a stable sort does, without the buffer a stable sort takes at every call.
    for (size_t k = begin + 1; k < end; ++k) {
      const Entry e = placed[k];
      size_t m = k;
      for (; m > begin && by_rule(e, placed[m - 1]); --m) placed[m] = placed[m - 1];
      placed[m] = e;
    }
    // A rule ID listed twice: the later rule's score stands, as its entry comes later.
    rule_hits.clear();
    for (size_t k = begin; k < end; ++k) {
      const std::string& id = rules_[placed[k].rule]->ID();
      if (!rule_hits.empty() && *rule_hits.back().rule_id == id) {
        rule_hits.back().score = placed[k].score;
      } else {
        rule_hits.push_back({&id, placed[k].score});
      }
    }
    visit(records[placed[begin].record], rule_hits);
    begin = end;
  }
}

Hits UntypedRuleSet::Matches(const index::Index& idx1, const index::Index& idx2) const {
  return Matches(index::IndexView(idx1), idx2);
}

Hits UntypedRuleSet::Matches(const index::IndexView& idx1, const index::Index& idx2) const {
  Hits hits;
  VisitMatches(idx1, idx2, [&hits](std::string_view record, const std::vector<RuleHit>& rules) {
    auto& scores =
        hits.emplace_hint(hits.end(), std::string(record), std::map<std::string, matcher::Score>())
            ->second;
    for (const RuleHit& r : rules) scores.emplace_hint(scores.end(), *r.rule_id, r.score);
  });
  return hits;
}

HitGroups UntypedRuleSet::MatchGroups(const index::Index& idx1, const index::Index& idx2) const {
  return MatchGroups(index::IndexView(idx1), idx2);
}

HitGroups UntypedRuleSet::MatchGroups(const index::IndexView& idx1,
                                      const index::Index& idx2) const {
  HitGroups out;
  // Groups by the rules' addresses and scores; the rules outlive the call.
  std::map<std::vector<RuleHit>, uint32_t, RuleHitsLess> groups;
  VisitMatches(idx1, idx2, [&](std::string_view record, const std::vector<RuleHit>& rules) {
    auto it = groups.find(rules);
    if (it == groups.end()) {
      HitGroups::RuleScores scores;
      scores.reserve(rules.size());
      for (const RuleHit& r : rules) scores.emplace_back(*r.rule_id, r.score);
      it = groups.emplace(rules, out.AddGroup(std::move(scores))).first;
    }
    out.Append(std::string(record), it->second);
  });
  return out;
}

std::shared_ptr<const UntypedRuleSet> NewUntypedRuleSet(
    RuleList rules, std::shared_ptr<const Resolvers> resolvers,
    const std::set<const rule::Rule*>& shared_rules) {
  return std::make_shared<const UntypedRuleSet>(std::move(rules), std::move(resolvers),
                                                shared_rules);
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

HitGroups RuleSet::MatchGroups(const index::Index& idx1, const index::Index& idx2) const {
  if (IsAbsent()) return HitGroups();
  return rule_set_->MatchGroups(idx1, idx2);
}

Hits RuleSet::Matches(const index::IndexView& idx1, const index::Index& idx2) const {
  if (IsAbsent()) return Hits();
  return rule_set_->Matches(idx1, idx2);
}

HitGroups RuleSet::MatchGroups(const index::IndexView& idx1, const index::Index& idx2) const {
  if (IsAbsent()) return HitGroups();
  return rule_set_->MatchGroups(idx1, idx2);
}

const RuleList& RuleSet::Rules() const { return IsAbsent() ? NoRules() : rule_set_->Rules(); }

RuleSet NewRuleSet(std::shared_ptr<const UntypedRuleSet> rule_set, RuleSetType type) {
  return RuleSet(std::move(rule_set), type);
}

}  // namespace ozt

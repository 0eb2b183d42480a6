/*
 * Converts hits to and from the grouped form and edits that form in place. Two parallel vectors
 * hold the references and their group numbers, so each change must touch both at the same
 * position. Groups are shared and are not altered once added: a change of rules looks up or adds
 * another group and moves the reference to it.
 */
#include "ozt/hit_groups.h"

#include <algorithm>

namespace ozt {

HitGroups HitGroups::FromHits(const Hits& hits) {
  HitGroups out;
  out.references_.reserve(hits.size());
  out.group_of_.reserve(hits.size());
  for (const auto& [reference, rules] : hits) {
    out.references_.push_back(reference);
    // The map iterates in rule ID order, which gives the sorted list that group comparison and Set
    // depend on.
    out.group_of_.push_back(out.GroupWith(RuleScores(rules.begin(), rules.end())));
  }
  return out;
}

Hits HitGroups::ToHits() const {
  Hits hits;
  for (size_t i = 0; i < references_.size(); ++i) {
    const RuleScores& rules = groups_[group_of_[i]];
    // References ascend, so the end is always the right hint and each insertion takes constant
    // time.
    hits.emplace_hint(hits.end(), references_[i],
                      std::map<std::string, matcher::Score>(rules.begin(), rules.end()));
  }
  return hits;
}

uint32_t HitGroups::AddGroup(RuleScores rules) {
  groups_.push_back(std::move(rules));
  return static_cast<uint32_t>(groups_.size() - 1);
}

void HitGroups::Append(std::string reference, uint32_t group) {
  references_.push_back(std::move(reference));
  group_of_.push_back(group);
}

uint32_t HitGroups::GroupWith(RuleScores rules) {
  // Groups are few: a linear look for an equal one.
  for (size_t g = 0; g < groups_.size(); ++g) {
    if (groups_[g] == rules) return static_cast<uint32_t>(g);
  }
  return AddGroup(std::move(rules));
}

void HitGroups::Set(const std::string& reference, const std::string& rule_id,
                    matcher::Score score) {
  auto at = std::lower_bound(references_.begin(), references_.end(), reference);
  const auto i = static_cast<size_t>(at - references_.begin());
  RuleScores rules;
  // Works on a copy, because other references may share this group.
  if (at != references_.end() && *at == reference) rules = groups_[group_of_[i]];
  auto rule =
      std::lower_bound(rules.begin(), rules.end(), rule_id,
                       [](const auto& entry, const std::string& id) { return entry.first < id; });
  if (rule != rules.end() && rule->first == rule_id) {
    rule->second = score;
  } else {
    rules.emplace(rule, rule_id, score);
  }
  const uint32_t group = GroupWith(std::move(rules));
  if (at != references_.end() && *at == reference) {
    group_of_[i] = group;
    return;
  }
  // The group number goes in at the index computed earlier, as this insertion may invalidate the
  // iterator.
  references_.insert(at, reference);
  group_of_.insert(group_of_.begin() + static_cast<std::ptrdiff_t>(i), group);
}

}  // namespace ozt

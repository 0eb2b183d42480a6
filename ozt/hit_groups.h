// Hits kept by group: the records that matched the same rules with the same scores share one
// group, so that a record costs its reference and a group number while the rules and their scores
// are kept once per group. A record joining a large entity hits most of its records under the
// same rules with the same scores: the groups stay few while the records grow.
//
// The references are distinct and in byte order (the order of the keys of Hits); each group's
// rules are distinct, in byte order of their IDs, each with a score from 1 to 100. A group may be
// left without references (after EraseIf or Set); it is then simply not seen. A plain value;
// nothing here locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ozt/matcher/matcher.h"
#include "ozt/rule_set.h"

namespace ozt {

class HitGroups {
 public:
  // Rule ID -> score, in byte order of the IDs.
  using RuleScores = std::vector<std::pair<std::string, matcher::Score>>;

  HitGroups() = default;
  // The same hits, grouped.
  static HitGroups FromHits(const Hits& hits);
  // The same hits, one map entry per reference.
  Hits ToHits() const;

  bool empty() const { return references_.empty(); }
  size_t size() const { return references_.size(); }
  // The reference at position i (0 <= i < size()), and its rules.
  const std::string& Reference(size_t i) const { return references_[i]; }
  const RuleScores& RulesOf(size_t i) const { return groups_[group_of_[i]]; }
  // The group number of position i; positions with equal numbers have equal rules.
  uint32_t GroupOf(size_t i) const { return group_of_[i]; }
  size_t GroupCount() const { return groups_.size(); }
  const RuleScores& Group(uint32_t group) const { return groups_[group]; }

  // Gives the reference the rule with the score (replacing the rule's score when it has the rule
  // already); an absent reference is added at its place.
  void Set(const std::string& reference, const std::string& rule_id, matcher::Score score);
  // Drops every reference for which drop(reference) is true; returns how many.
  template <typename Drop>
  size_t EraseIf(Drop drop) {
    size_t kept = 0;
    for (size_t i = 0; i < references_.size(); ++i) {
      if (drop(std::as_const(references_[i]))) continue;
      if (kept != i) {
        references_[kept] = std::move(references_[i]);
        group_of_[kept] = group_of_[i];
      }
      ++kept;
    }
    const size_t dropped = references_.size() - kept;
    references_.resize(kept);
    group_of_.resize(kept);
    return dropped;
  }

  // Building: a new group of rules (distinct, in byte order of their IDs, at least one), and a
  // reference above every reference appended before, in a group added before.
  uint32_t AddGroup(RuleScores rules);
  void Append(std::string reference, uint32_t group);

  bool operator==(const HitGroups& other) const { return ToHits() == other.ToHits(); }

 private:
  uint32_t GroupWith(RuleScores rules);

  std::vector<std::string> references_;
  std::vector<uint32_t> group_of_;  // per reference
  std::vector<RuleScores> groups_;
};

}  // namespace ozt

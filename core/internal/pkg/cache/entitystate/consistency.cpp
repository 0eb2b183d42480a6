/*
 * Groups the index values of an entity's records so that a rule comparison runs over distinct
 * values, not over each record. Append files a record's values into groups and tracks which record
 * counts for each ID; AllHit compares one index built from the groups and spreads the hits back
 * over their members, while Indexes rebuilds one index per counting record. Positions and group
 * numbers are offsets into positions_ and groups_, which only grow, so stored numbers stay valid.
 */
#include "core/internal/pkg/cache/entitystate/consistency.h"

#include <algorithm>
#include <charconv>

#include "platform/errors/errors.h"

namespace core::entitystate {

namespace {

using ozt::index::Index;
using ozt::index::Key;
using ozt::index::Value;
using ozt::index::Values;

// Group labels stand in for record IDs in the engine's comparison: "#" and the group number.
constexpr char kLabelMark = '#';

std::string Label(uint32_t group) { return kLabelMark + std::to_string(group); }

// Takes the mark followed by digits alone: "#12" gives 12, while "#", "12", "#12x" and a number
// too large for uint32_t are refused.
bool ParseLabel(const std::string& label, uint32_t& group) {
  if (label.size() < 2 || label[0] != kLabelMark) return false;
  auto [end, ec] = std::from_chars(label.data() + 1, label.data() + label.size(), group);
  return ec == std::errc() && end == label.data() + label.size();
}

}  // namespace

// Drops the first part, the record ID, and escapes the rest again, so that "a:1980" and "b:1980"
// under one key both get the tail ":1980" and share a group.
uint32_t Consistency::GroupOf(const std::string& key, const std::string& value) {
  std::string tail;
  bool unreadable = false;
  try {
    std::vector<std::string> parts = ozt::index::SplitParts(value);
    for (size_t i = 1; i < parts.size(); ++i) {
      tail += ':';
      tail += ozt::index::EscapePart(parts[i]);
    }
  } catch (const platform::errors::Error&) {
    unreadable = true;
    tail = value;
  }
  // Readable tails begin with ':' or are empty; an unreadable value is filed apart from them.
  std::string slot = unreadable ? "!" + tail : tail;
  auto& by_tail = groups_by_key_[key];
  // A new slot gets the offset its group is about to take, so the push must follow before groups_
  // grows otherwise.
  auto [it, fresh] = by_tail.try_emplace(std::move(slot), static_cast<uint32_t>(groups_.size()));
  if (fresh)
    groups_.push_back(Group{.key = key, .tail = std::move(tail), .unreadable = unreadable});
  return it->second;
}

void Consistency::Append(const std::string& id, int64_t version, const StoredIndex& index) {
  const auto position = static_cast<uint32_t>(positions_.size());
  Position p{.id = id, .version = version};
  for (const auto& [key, values] : index) {
    for (const std::string& value : values) {
      uint32_t g = GroupOf(key, value);
      // Taken after GroupOf, which may grow groups_ and so move its elements.
      std::vector<uint32_t>& members = groups_[g].members;
      // Positions are appended in ascending order, so looking at the last member is enough to keep
      // a record with two values in one group from being listed twice.
      if (!members.empty() && members.back() == position) continue;
      members.push_back(position);
      p.groups.push_back(g);
    }
  }
  auto [it, fresh] = counting_.try_emplace(id, position);
  if (fresh) {
    p.counts = true;
    ++counting_size_;
  } else if (positions_[it->second].version <= version) {
    // A later record of an equal or higher version replaces the one that counted.
    Position& replaced = positions_[it->second];
    replaced.counts = false;
    // The replaced position stays in the groups' member lists and only the tallies drop, so
    // whoever walks members must check counts.
    for (uint32_t g : replaced.groups) --groups_[g].counting;
    it->second = position;
    p.counts = true;
  }
  if (p.counts) {
    for (uint32_t g : p.groups) ++groups_[g].counting;
  }
  positions_.push_back(std::move(p));
}

int64_t Consistency::VersionOf(const std::string& id) const {
  auto it = counting_.find(id);
  return it == counting_.end() ? -1 : positions_[it->second].version;
}

std::vector<uint32_t> Consistency::CountingPositions(
    const std::vector<std::string>& passed_over) const {
  std::vector<uint32_t> out;
  for (const std::string& id : passed_over) {
    auto it = counting_.find(id);
    if (it == counting_.end()) continue;
    // An ID may be passed over twice, but AllHit adds up these positions against counting_size_,
    // so each may appear only once.
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  return out;
}

bool Consistency::AllHit(const ozt::RuleSet& rule_set, const Index& accepted,
                         const std::vector<std::string>& passed_over) {
  const std::vector<uint32_t> skipped = CountingPositions(passed_over);
  if (skipped.size() == counting_size_) return true;  // nothing to compare
  // Groups whose every counting member is passed over take no part, as those records are not
  // compared at all.
  std::unordered_map<uint32_t, uint32_t> skipped_in;  // group -> passed-over members
  for (uint32_t m : skipped) {
    for (uint32_t g : positions_[m].groups) ++skipped_in[g];
  }
  // A group with 3 counting members, 2 of them passed over, still takes part; with all 3 passed
  // over its value is left out, so an unreadable one cannot fail the comparison.
  auto takes_part = [&](uint32_t g) {
    auto it = skipped_in.find(g);
    return groups_[g].counting > (it == skipped_in.end() ? 0 : it->second);
  };
  // The groups filed under the accepted index's keys are all the comparison can reach.
  Index reachable;
  for (const auto& [key, accepted_values] : accepted) {
    auto it = groups_by_key_.find(key.Text());
    if (it == groups_by_key_.end()) continue;
    Values values;
    values.reserve(it->second.size());
    for (const auto& [slot, g] : it->second) {
      if (!takes_part(g)) continue;
      const Group& group = groups_[g];
      // The label takes the record ID's place, so that a hit names its group.
      values.emplace_back(group.unreadable ? group.tail : Label(g) + group.tail);
    }
    if (!values.empty()) reachable.AddNewRaw(key, std::move(values));
  }
  ozt::Hits hits;
  try {
    hits = rule_set.Matches(reachable, accepted);
  } catch (const platform::errors::Error&) {
    return false;  // a failed comparison counts as disagreement
  }
  if (reached_.size() < positions_.size()) reached_.resize(positions_.size(), 0);
  // A new round number makes earlier marks stale without clearing them. When it wraps to 0, the
  // value of positions never reached, the marks are cleared and rounds restart at 1.
  if (++round_ == 0) {
    std::fill(reached_.begin(), reached_.end(), 0);
    round_ = 1;
  }
  // The passed-over records are reached beforehand, so that they are not counted as hit.
  for (uint32_t m : skipped) reached_[m] = round_;
  size_t hit = 0;
  for (const auto& [label, rules] : hits) {
    uint32_t g = 0;
    if (!ParseLabel(label, g) || g >= groups_.size()) continue;
    for (uint32_t m : groups_[g].members) {
      // A record may sit in several hit groups but adds to hit once.
      if (!positions_[m].counts || reached_[m] == round_) continue;
      reached_[m] = round_;
      ++hit;
    }
  }
  // With 5 counting records and 1 passed over, the other 4 must be hit: 4 + 1 == 5.
  return hit + skipped.size() == counting_size_;
}

std::vector<Index> Consistency::Indexes(const std::vector<std::string>& passed_over) const {
  std::vector<Index> out;
  out.reserve(counting_size_);
  for (const Position& p : positions_) {
    if (!p.counts) continue;
    if (std::find(passed_over.begin(), passed_over.end(), p.id) != passed_over.end()) continue;
    std::map<std::string, Values> entries;
    // Puts the record's own ID back before the shared tail, so ":1980" becomes "a:1980" for record
    // a.
    const std::string label = ozt::index::EscapePart(p.id);
    for (uint32_t g : p.groups) {
      const Group& group = groups_[g];
      entries[group.key].emplace_back(group.unreadable ? group.tail : label + group.tail);
    }
    Index idx;
    for (auto& [key, values] : entries) idx.AddNewRaw(Key(key), std::move(values));
    out.push_back(std::move(idx));
  }
  return out;
}

}  // namespace core::entitystate

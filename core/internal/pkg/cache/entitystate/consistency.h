// The consistency indexes of one entity version's records, arranged so that checking a submitted
// record against the whole entity costs a few engine comparisons, not one per stored record.
//
// Records are appended in the order of the entity file. Of the records sharing an ID, the one
// that counts is the last with the highest version (the others are passed over, as reading the
// file in order and keeping the newest version gives). Each value of a record's index is filed
// under its key and its value parts behind the record ID: records whose values agree there share
// one group, and an engine comparison gives the same answer for every member of a group, since
// the record ID only labels the hit. A value whose parts cannot be read is kept as it is, in a
// group of its own, so that comparing it fails as comparing the record would.
//
// Not safe for concurrent use: one run owns a state at a time (see Cache).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "ozt/index/index.h"
#include "ozt/rule_set.h"

namespace core::entitystate {

class Consistency {
 public:
  // A stored record's consistency index as its meta carries it: key -> value texts.
  using StoredIndex = std::map<std::string, std::vector<std::string>>;

  // Appends the next record of the file.
  void Append(const std::string& id, int64_t version, const StoredIndex& index);

  // The records appended, passed-over versions included.
  size_t Size() const { return positions_.size(); }

  // The version of the record that counts for the ID, or -1 when the ID is not held.
  int64_t VersionOf(const std::string& id) const;
  // Record ID -> position of the record that counts for it.
  const std::unordered_map<std::string, uint32_t>& Counting() const { return counting_; }
  int64_t VersionAt(uint32_t position) const { return positions_[position].version; }

  // Whether every record that counts, except those of the passed-over IDs, has at least one hit
  // against accepted under the rule set. A failed comparison counts as no hit.
  bool AllHit(const ozt::RuleSet& rule_set, const ozt::index::Index& accepted,
              const std::vector<std::string>& passed_over);

  // The indexes of the records that count, except those of the passed-over IDs, as engine indexes
  // (each value labelled with its record's ID).
  std::vector<ozt::index::Index> Indexes(const std::vector<std::string>& passed_over) const;

 private:
  struct Position {
    std::string id;
    int64_t version = 0;
    bool counts = false;           // the record that counts for its ID
    std::vector<uint32_t> groups;  // the groups of its values
  };
  struct Group {
    std::string key;
    std::string tail;  // the value behind the record ID (":part..."), or the whole unreadable text
    bool unreadable = false;
    std::vector<uint32_t> members;  // positions, ascending, each once
    uint32_t counting = 0;          // members that count
  };

  uint32_t GroupOf(const std::string& key, const std::string& value);
  // The distinct positions that count for the passed-over IDs.
  std::vector<uint32_t> CountingPositions(const std::vector<std::string>& passed_over) const;

  std::vector<Position> positions_;
  std::vector<Group> groups_;
  // key -> value tail -> group
  std::unordered_map<std::string, std::unordered_map<std::string, uint32_t>> groups_by_key_;
  std::unordered_map<std::string, uint32_t> counting_;  // record ID -> the position that counts
  size_t counting_size_ = 0;                            // positions that count
  // Scratch of AllHit: the round in which each position was last reached.
  std::vector<uint32_t> reached_;
  uint32_t round_ = 0;
};

}  // namespace core::entitystate

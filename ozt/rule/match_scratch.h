// The work space that the rules of one comparison of two indexes share (see MatchScratch).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/matcher/matcher.h"
#include "platform/containers/flat_map.h"

namespace ozt::rule {

using platform::containers::FlatMap;

// What the rules of one comparison of two indexes share: the scores of the matchers that read only
// the first part of each side (Matcher::ReadsFirstPartOnly), kept by matcher and pair of parts, so
// that rules sharing a matcher compare each pair of values once; and the record IDs that needed
// unescaping; and a number for each record ID matched, so that the rules of one comparison keep
// their per-record state in arrays; and the work space of the rules' comparisons, whose tables and
// lists are reused from rule to rule (and, through Reset, from one comparison to the next). Valid
// for one pair of indexes until Reset; used by one task at a time.
class MatchScratch {
 public:
  // Marks a place that holds no score yet (scores are 0 to 100).
  static constexpr uint8_t kNoScore = 0xff;
  // The place of the matcher's score for the two parts: the score kept there, or kNoScore for the
  // caller to fill in (it may leave it so); without add, nullptr where nothing was kept. Parts are
  // given as their escaped texts (escaping is one-to-one), viewing text that stays in place while
  // the scratch is used (the compared indexes). The place is valid until the next call.
  matcher::Score* Kept(const matcher::Matcher* m, std::string_view part1, std::string_view part2,
                       bool add);

  // Per matcher position of a rule: whether a score kept for it may be there to read (kFind) and
  // whether a kept score may be read (kKeep), by another rule of the comparison or by the rule
  // itself. Set by the rule set for each rule in turn; nullptr (the default) means both for every
  // position.
  enum Sharing : uint8_t { kFind = 1, kKeep = 2 };
  void SetSharing(const std::vector<uint8_t>* sharing) { sharing_ = sharing; }
  const std::vector<uint8_t>* CurrentSharing() const { return sharing_; }
  // A stable copy of an unescaped record ID.
  std::string_view Own(std::string id);

  // The number of the record ID: 0, 1, 2, ... in the order the IDs are first asked for. The text
  // viewed must stay in place while the scratch is used (the candidate index or Own).
  uint32_t RecordNumber(std::string_view id);
  // The IDs numbered so far; number k is at position k.
  const std::vector<std::string_view>& RecordIDs() const { return record_ids_; }

  // Empties the scratch for another pair of indexes, keeping its memory.
  void Reset();

  // One side of a rule's comparison: each distinct text of value parts (escaped, behind the record
  // ID) numbered, with its parts unescaped in the work space's list.
  struct Side {
    struct Span {
      uint32_t begin;  // In Work::parts and Work::escaped.
      uint32_t end;
    };
    FlatMap<std::string_view, uint32_t, std::hash<std::string_view>> numbers;
    std::vector<Span> spans;  // By number.
  };
  // The work space of Rule::MatchesInto, emptied by the rule at its start.
  struct Work {
    Side side1;
    Side side2;
    // The parts of both sides, unescaped; the strings are overwritten, not made, from rule to rule.
    std::vector<std::string> parts;
    std::vector<std::string_view> escaped;  // The same parts as they read in the index values.
    size_t used = 0;                        // Of parts and escaped.
    FlatMap<uint64_t, matcher::Score, std::hash<uint64_t>> scored;  // Pairs of numbers scored.
    std::vector<uint32_t> numbers2;  // The numbers of the current key's values2, read in order.
    // Per record number (RecordNumber): the best score of the keys before the current one, and
    // the current key's score.
    struct Best {
      matcher::Score done = 0;
      matcher::Score current = 0;
      uint32_t key = 0;  // The key that set current, counting from 1; 0: no pair scored yet.
    };
    std::vector<Best> best;
    std::vector<uint32_t> matched;  // Records with a pair scoring above 0, in that order.
  };
  Work& RuleWork() { return work_; }

 private:
  struct PairView {
    const matcher::Matcher* matcher;
    std::string_view part1;
    std::string_view part2;
  };
  struct PairHash {
    size_t operator()(const PairView& k) const;
  };
  struct PairEq {
    bool operator()(const PairView& a, const PairView& b) const {
      return a.matcher == b.matcher && a.part1 == b.part1 && a.part2 == b.part2;
    }
  };

  FlatMap<PairView, matcher::Score, PairHash, PairEq> scores_;
  const std::vector<uint8_t>* sharing_ = nullptr;
  std::deque<std::string> owned_ids_;  // A deque: growing it moves no kept string.
  size_t owned_used_ = 0;              // Of owned_ids_; the rest is kept for reuse.
  FlatMap<std::string_view, uint32_t, std::hash<std::string_view>> record_numbers_;
  std::vector<std::string_view> record_ids_;  // number -> ID
  Work work_;
};

}  // namespace ozt::rule

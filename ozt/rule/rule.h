// A rule: an ordered list of matchers. Indexing joins the matchers' key parts behind the rule ID
// and their value parts behind the input ID; comparing two indexes scores, under every key both
// share, each pair of values by all matchers in order: the rule's score is the rounded mean when
// every matcher scores above 0.
//
// Rules are built while the engine is built and are read-only afterwards; many tasks use one rule
// at once. Failures throw platform::errors::Error.
#pragma once

#include <array>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/index/index.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"
#include "ozt/rule/flat_map.h"
#include "platform/context/context.h"

namespace ozt::rule {

// Keys that one rule's index of one input may hold. Past it the rule does not index the input (as
// for a matcher without index), and a warning names the rule: only values of very many tokens
// reach it.
inline constexpr size_t kMaxIndexKeys = 256;

// Record ID -> score (1 to 100) of one rule.
using Scores = std::map<std::string, matcher::Score>;

// One record a rule matched, and its score (1 to 100). The ID views the candidate index's value
// text, or the MatchScratch when the ID had to be unescaped.
struct RecordScore {
  std::string_view record_id;
  matcher::Score score = 0;
  uint32_t record = 0;  // The ID's number in the MatchScratch (MatchScratch::RecordNumber).
};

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

// What indexing one input gives one matcher: its outcome, or its failure.
struct MatcherEntry {
  matcher::IndexOutcome outcome;
  std::exception_ptr error;     // The matcher's failure, or null.
  bool error_is_fault = false;  // The failure is a platform::errors::Error.
  // Every key of the outcome's index holds the same list of values (as the matcher contract
  // says; checked once per entry, as each rule that uses the entry relies on it).
  bool lists_equal = true;
};

// The entries of the matchers whose index depends on the values of their inputs alone
// (Matcher::IndexInputs), each with those values, kept for all rule-set types of one input: an
// entry serves any later request with equal values. Kept entries never move. Used by one task at
// a time.
//
// While the holder names the inputs whose values may vary (SetVaryingInputs), it vouches that every
// other input keeps one value for as long as it keeps the entries: an entry kept then holds, and
// is compared by, the values of its varying inputs only, and serves only while the same list is
// named. Without the names (the default), entries hold and are compared by all their values.
class SharedMatcherIndexes {
 public:
  // Entries are chained by a hash of their matcher's address into kBuckets buckets, held in the
  // object itself: an input keeps a few dozen entries, looked for a few times each.
  static constexpr size_t kBuckets = 64;
  static size_t Bucket(const matcher::Matcher* m);

  // The resolver IDs whose values may vary, or nullptr: every value may vary. Viewed, not copied;
  // the list must outlive its use.
  void SetVaryingInputs(const std::vector<std::string>* varying) { varying_ = varying; }

  // The entry kept for the matcher and equal values of the inputs, or nullptr.
  const MatcherEntry* Find(const matcher::Matcher* m, const std::vector<std::string>& inputs,
                           const resolver::Values& values) const;
  const MatcherEntry* Keep(const matcher::Matcher* m, const std::vector<std::string>& inputs,
                           const resolver::Values& values, MatcherEntry entry);

 private:
  struct Kept {
    const matcher::Matcher* matcher = nullptr;
    // Per input: its value, null when absent; null as well for an input that was steady when the
    // entry was kept, and empty when every input was.
    boost::container::small_vector<platform::json::Json, 2> values;
    const std::vector<std::string>* varying = nullptr;  // The list named when it was kept.
    uint32_t next = 0;  // 1 + the position of the entry kept before it in its bucket; 0: none.
    MatcherEntry entry;
  };
  // Entries live in blocks of kBlock made as needed: growing moves no entry, and the few dozen
  // entries of an input take a block or two instead of a heap block each.
  static constexpr size_t kBlock = 16;
  bool Varies(const std::string& input) const;
  const Kept& At(uint32_t position) const { return blocks_[position / kBlock][position % kBlock]; }

  const std::vector<std::string>* varying_ = nullptr;
  std::array<uint32_t, kBuckets> heads_{};  // 1 + the position of a bucket's latest entry; 0: none
  std::vector<std::unique_ptr<Kept[]>> blocks_;
  uint32_t kept_ = 0;  // Entries kept, at positions 0 to kept_ - 1.
};

// The matcher indexes of one input, each computed once for all rules that share the matcher. A
// matcher's index depends only on the evaluation context and the resolved values, so one memo is
// valid for one input, one context and one set of values: the rules of one rule set indexing one
// input. A matcher's failure, or the absence of a value it requires, is kept as well, for every
// rule that asks. With a shared memo, the entries of matchers that give their inputs come from
// it, or go into it. Used by one task at a time.
class MatcherIndexes {
 public:
  using Entry = MatcherEntry;

  explicit MatcherIndexes(SharedMatcherIndexes* shared = nullptr) : shared_(shared) {}

  // The matcher's index for the values, or its failure, computed on first request. inputs: the
  // matcher's IndexInputs, or nullptr for none.
  const Entry& Get(const platform::context::Context& ctx, const matcher::Matcher& matcher,
                   const resolver::Values& values,
                   const std::vector<std::string>* inputs = nullptr);
  // The input's ID as a part of index values (index::EscapePart), made once for the input.
  const std::string& EscapedID(const std::string& input_id);

 private:
  struct Asked {
    const matcher::Matcher* matcher;
    const Entry* entry;  // In own_ or shared_.
    uint32_t next;       // 1 + the position of the matcher asked before it in its bucket; 0: none.
  };

  SharedMatcherIndexes* shared_;  // May be null.
  // Each matcher asked so far with its entry, in one block (the rules of a rule set share a few
  // dozen matchers), chained by a hash of the matcher's address into buckets held in the object.
  std::vector<Asked> asked_;
  std::array<uint32_t, SharedMatcherIndexes::kBuckets> heads_{};  // 1 + a position in asked_
  // A deque, made on first use: growing it moves no entry (with a shared memo it is rarely used,
  // and an empty deque takes two heap blocks already).
  std::optional<std::deque<Entry>> own_;
  std::optional<std::pair<std::string, std::string>> escaped_id_;  // The last ID, escaped.
};

class Rule {
 public:
  // Throws "must have at least one matcher" for an empty list.
  Rule(std::string id, std::vector<std::shared_ptr<const matcher::Matcher>> matchers,
       std::set<size_t> disabled_index_positions, bool ignore_errors);

  const std::string& ID() const { return id_; }
  const std::vector<std::shared_ptr<const matcher::Matcher>>& Matchers() const { return matchers_; }

  // The rule's index for one input. A matcher error fails with "rule %v, error from matcher: %v"
  // unless errors are ignored, in which case (as for a matcher without index) the result is empty.
  // An index that would hold more than kMaxIndexKeys keys is empty too. With a memo, the matcher
  // indexes come from it (see MatcherIndexes).
  index::Index Index(const platform::context::Context& ctx, const std::string& input_id,
                     const resolver::Values& values, MatcherIndexes* memo = nullptr) const;

  // For every record of idx1's values that this rule matches under a key idx2 also holds, the
  // highest score any such key gives it (under one key, the last value pair that scores above 0
  // gives the record's score). Malformed values and matcher errors (unless ignored) throw.
  Scores Matches(const index::Index& idx1, const index::Index& idx2) const;
  // As Matches, appending every matched record once to out, in no fixed order. The scratch may
  // serve the other rules comparing the same two indexes.
  void MatchesInto(const index::Index& idx1, const index::Index& idx2, MatchScratch& scratch,
                   std::vector<RecordScore>& out) const;
  // As above, idx1 viewed (its texts stay in place while the scratch is used).
  void MatchesInto(const index::IndexView& idx1, const index::Index& idx2, MatchScratch& scratch,
                   std::vector<RecordScore>& out) const;

 private:
  // The index of matcher i from the memo, or nullptr when the rule gives no index for it (a
  // failure or an absent value with errors ignored, or a matcher without index). Throws the
  // failures Index names. With lists_equal, tells whether every key of the index holds the same
  // list of values.
  const index::Index* MatcherIndex(const platform::context::Context& ctx,
                                   const resolver::Values& values, MatcherIndexes& memo, size_t i,
                                   bool* lists_equal = nullptr) const;
  // Index as the matchers' indexes joined one after the other (index::Index::Join, JoinValues),
  // each step's keys unique. Index takes this way only where building the keys at once could
  // differ from it: two keys of one step that read the same, or the key bound reached.
  index::Index JoinedIndex(const platform::context::Context& ctx, const std::string& input_id,
                           const resolver::Values& values, MatcherIndexes& memo) const;

  // The rounded mean of all matchers' scores over two lists of value parts, or 0. escaped1 and
  // escaped2: the same parts as they read in the index values, one for each part.
  matcher::Score ScoreParts(matcher::Parts parts1, matcher::Parts parts2,
                            const std::string_view* escaped1, const std::string_view* escaped2,
                            MatchScratch& scratch) const;

  std::string id_;
  std::string key_prefix_;  // The escaped ID, which leads every key of this rule.
  std::vector<std::shared_ptr<const matcher::Matcher>> matchers_;  // At least one.
  std::vector<bool> disabled_index_;  // Per matcher position: key parts left out of the keys.
  // Per matcher position: Matcher::IndexInputs.
  std::vector<std::optional<std::vector<std::string>>> index_inputs_;
  bool ignore_errors_;
};

// Reads, in order: the ID must hold no ':' ("rule id must not include ':'"); at least one matcher
// ("must have at least one matcher"); "disableIndexMatcherIDs" (strings, default empty); each
// matcher from the provider (its error unchanged); "ignoreErrors" (boolean, required).
std::shared_ptr<Rule> NewRule(std::string id, const matcher::Provider& matchers,
                              const std::vector<std::string>& matcher_ids,
                              const config::Attributes& attributes);

}  // namespace ozt::rule

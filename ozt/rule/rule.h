// A rule: an ordered list of matchers. Indexing joins the matchers' key parts behind the rule ID
// and their value parts behind the input ID; comparing two indexes scores, under every key both
// share, each pair of values by all matchers in order: the rule's score is the rounded mean when
// every matcher scores above 0.
//
// Rules are built while the engine is built and are read-only afterwards; many tasks use one rule
// at once. Failures throw platform::errors::Error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/config/attributes.h"
#include "ozt/index/index.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"
#include "ozt/rule/match_scratch.h"
#include "ozt/rule/matcher_indexes.h"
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

class Rule {
 public:
  // Throws "must have at least one matcher" for an empty list.
  Rule(std::string id, std::vector<std::shared_ptr<const matcher::Matcher>> matchers,
       std::set<size_t> disabled_index_positions, bool ignore_errors);

  const std::string& ID() const { return id_; }
  const std::vector<std::shared_ptr<const matcher::Matcher>>& Matchers() const { return matchers_; }

  // The rule's index for one input. A matcher error fails with "rule {}, error from matcher: {}"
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

// Matcher strategies of the token matcher: whether two token lists match, judged pair by pair
// through the comparer. Two tokens match when the comparer scores them above 0 (unless a strategy
// says otherwise); a comparer error ends the strategy with that error. Strategies never score:
// the token matcher scores an accepted pair of values.
//
// Strategies are built once with their matcher and are read-only afterwards; every call works on
// its own copies of the lists. Failures throw platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"

namespace ozt::matcher::token {

using Tokens = std::vector<std::string>;

class MatcherStrategy {
 public:
  virtual ~MatcherStrategy() = default;
  // Lists of any length, empty tokens included.
  virtual bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                       const Tokens& tokens2) const = 0;
};

using MatcherStrategyConstructor = std::function<std::shared_ptr<const MatcherStrategy>(
    const config::RefListProvider&, const config::Attributes&)>;

// "minimum", "ordered", "overlap", "ratio" and "weighted".
const std::map<std::string, MatcherStrategyConstructor>& MatcherStrategies();

// Accepts once min pairs (every token of one list against every token of the other, counted with
// repetition) match; a min of 0 or less never accepts.
class MinimumMatcherStrategy : public MatcherStrategy {
 public:
  explicit MinimumMatcherStrategy(int64_t min) : min_(min) {}
  bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
               const Tokens& tokens2) const override;

 private:
  int64_t min_;
};

// Reads "min" (integer, required).
std::shared_ptr<const MatcherStrategy> NewMinimumMatcherStrategy(const config::RefListProvider&,
                                                                 const config::Attributes&);

// Accepts lists of equal length that match position by position.
class OrderedMatcherStrategy : public MatcherStrategy {
 public:
  bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
               const Tokens& tokens2) const override;
};

std::shared_ptr<const MatcherStrategy> NewOrderedMatcherStrategy(const config::RefListProvider&,
                                                                 const config::Attributes&);

// Decides from the numbers of tokens left without a partner on each side (fill tokens not
// counted), the number of matching positions and the allowance of leftover tokens.
using Mode = std::function<bool(size_t rest1, size_t rest2, int64_t matching,
                                int64_t max_additional_tokens)>;

// "includesAllOther" and "atLeastOneCommon".
const std::map<std::string, Mode>& Modes();

// Tries the arrangements of the first list against the second (both padded with empty tokens to
// equal length) and accepts at the first one whose leftover tokens the mode allows.
class OverlapMatcherStrategy : public MatcherStrategy {
 public:
  OverlapMatcherStrategy(int64_t max_additional_tokens, int64_t max_processable_tokens, Mode mode,
                         bool remove_duplicate_tokens);
  // Throws "number of unique tokens ({}) exceeds the configured max processable tokens ({})".
  bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
               const Tokens& tokens2) const override;

 private:
  int64_t max_additional_tokens_;   // At least 1.
  int64_t max_processable_tokens_;  // At least 2; bounds the n! arrangements.
  Mode mode_;
  bool remove_duplicate_tokens_;
};

// Reads, checking each right away: "maxAdditionalTokens" (integer, at least 1),
// "maxProcessableTokens" (integer, at least 2), "mode" (a name of Modes), "removeDuplicateTokens"
// (boolean); all required.
std::shared_ptr<const MatcherStrategy> NewOverlapMatcherStrategy(const config::RefListProvider&,
                                                                 const config::Attributes&);

// Accepts when the matching pairs of distinct tokens make at least ratio of all distinct tokens.
class RatioMatcherStrategy : public MatcherStrategy {
 public:
  explicit RatioMatcherStrategy(double ratio) : ratio_(ratio) {}
  bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
               const Tokens& tokens2) const override;

 private:
  double ratio_;
};

// Reads "ratio" (number, required).
std::shared_ptr<const MatcherStrategy> NewRatioMatcherStrategy(const config::RefListProvider&,
                                                               const config::Attributes&);

// One compared pair of the weighted strategy; it views the compared lists.
struct TokenPair {
  std::string_view A, B;
  double Similarity = 0;  // 0 to 1
  double AWeight = 0, BWeight = 0;
  size_t AIndex = 0, BIndex = 0;
  size_t Distance = 0;  // |AIndex - BIndex|
};

// Weighs every token by its frequency weight (the list's largest weight when it has none) and
// accepts when the similar pairs carry at least threshold of all weight, pairs far apart in the
// lists counting a little less.
class WeightedMatcherStrategy : public MatcherStrategy {
 public:
  WeightedMatcherStrategy(double threshold, double max_weight,
                          std::unordered_map<std::string, double> weights,
                          bool first_rune_must_match);
  bool Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
               const Tokens& tokens2) const override;

 private:
  double Weight(const std::string& token) const;

  double threshold_;   // 0 to 1
  double max_weight_;  // Above 0.
  std::unordered_map<std::string, double> weights_;
  bool first_rune_must_match_;
};

// Reads "threshold" (number, 0 to 1), "referenceListID" (string), the list's token and weight
// columns and the weight column's "max", then "firstRuneMustMatch" (boolean, default false).
std::shared_ptr<const MatcherStrategy> NewWeightedMatcherStrategy(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes);

}  // namespace ozt::matcher::token

/*
 * Searches for a pairing of two token lists that leaves few enough tokens without a partner.
 * Matches removes duplicates if asked, checks the size limit, pads the shorter list and hands both
 * to Arrangements, which permutes the first list and asks the mode about each complete
 * arrangement. The size check has to come before the search, whose cost grows with n!. Scores are
 * kept for one search only, so calls share no state.
 */
#include <algorithm>
#include <set>

#include "ozt/matcher/token/matcher_strategy.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::token {
namespace {

using platform::errors::Errorf;

bool IncludesAllOther(size_t rest1, size_t rest2, int64_t /*matching*/,
                      int64_t max_additional_tokens) {
  // No match is required: {} against {beta} gives rest1 0 and rest2 1, which an allowance of 1
  // accepts.
  return (rest1 == 0 || rest2 == 0) && static_cast<int64_t>(rest1 + rest2) <= max_additional_tokens;
}

bool AtLeastOneCommon(size_t rest1, size_t rest2, int64_t matching, int64_t max_additional_tokens) {
  return matching >= 1 && static_cast<int64_t>(rest1 + rest2) <= max_additional_tokens;
}

Tokens Distinct(const Tokens& tokens) {
  // The set returns the tokens sorted; list order does not affect the result, since the search can
  // pair any token with any other.
  const std::set<std::string> distinct(tokens.begin(), tokens.end());
  return Tokens(distinct.begin(), distinct.end());
}

// One search through the arrangements of the first list. Scores of token pairs are asked once
// and kept: a comparer gives a pair the same answer every time.
class Arrangements {
 public:
  // Both lists must already have the same length, because n_ is taken from tokens1 but also bounds
  // tokens2. The comparer and the mode are kept by reference and must outlive the search.
  Arrangements(const comparer::Comparer& comparer, Tokens tokens1, Tokens tokens2, const Mode& mode,
               int64_t max_additional_tokens)
      : comparer_(comparer),
        tokens1_(std::move(tokens1)),
        tokens2_(std::move(tokens2)),
        mode_(mode),
        max_additional_tokens_(max_additional_tokens),
        n_(tokens1_.size()),
        matches_(n_ * n_, kUnknown) {
    order_.resize(n_);
    for (size_t i = 0; i < n_; ++i) order_[i] = i;
  }

  // Keep the token at position i and go on; then swap in each later token in turn.
  bool Search(size_t i) {
    // Two empty lists arrive here at once, and the mode decides on 0, 0 and 0.
    if (i == n_) return Passes();
    if (Search(i + 1)) return true;
    for (size_t j = i + 1; j < n_; ++j) {
      std::swap(order_[i], order_[j]);
      if (Search(i + 1)) return true;
      // Undo the swap so that the next j starts from the same arrangement; otherwise some
      // arrangements would be repeated and others missed.
      std::swap(order_[i], order_[j]);
    }
    return false;
  }

 private:
  static constexpr int8_t kUnknown = -1;

  bool Match(size_t a, size_t b) {
    // The key uses a token's index in tokens1_, not its current position, so a kept score survives
    // the swaps. With n_ 3, a 2 and b 1 use slot 7.
    int8_t& known = matches_[a * n_ + b];
    if (known == kUnknown) known = comparer_.Compare(tokens1_[a], tokens2_[b]) != 0 ? 1 : 0;
    return known == 1;
  }

  bool Passes() {
    size_t rest1 = 0, rest2 = 0;
    int64_t matching = 0;
    for (size_t i = 0; i < n_; ++i) {
      if (Match(order_[i], i)) {
        ++matching;
        continue;
      }
      // One unmatched position can count on both sides: gamma against beta adds to both rests,
      // while padding against beta adds to rest2 only.
      if (!tokens1_[order_[i]].empty()) ++rest1;
      if (!tokens2_[i].empty()) ++rest2;
    }
    return mode_(rest1, rest2, matching, max_additional_tokens_);
  }

  const comparer::Comparer& comparer_;
  Tokens tokens1_, tokens2_;  // Padded to n_ tokens each.
  const Mode& mode_;
  int64_t max_additional_tokens_;
  // Must stay declared after tokens1_ and before matches_: members are initialised in declaration
  // order, and n_ reads the first and sizes the second.
  size_t n_;
  std::vector<size_t> order_;    // The arrangement: position -> index into tokens1_.
  std::vector<int8_t> matches_;  // tokens1_ index * n_ + tokens2_ index -> 1, 0 or kUnknown
};

}  // namespace

const std::map<std::string, Mode>& Modes() {
  static const auto* const kModes = new std::map<std::string, Mode>{
      {"includesAllOther", IncludesAllOther},
      {"atLeastOneCommon", AtLeastOneCommon},
  };
  return *kModes;
}

OverlapMatcherStrategy::OverlapMatcherStrategy(int64_t max_additional_tokens,
                                               int64_t max_processable_tokens, Mode mode,
                                               bool remove_duplicate_tokens)
    : max_additional_tokens_(max_additional_tokens),
      max_processable_tokens_(max_processable_tokens),
      mode_(std::move(mode)),
      remove_duplicate_tokens_(remove_duplicate_tokens) {}

bool OverlapMatcherStrategy::Matches(const comparer::Comparer& comparer, const Tokens& tokens1,
                                     const Tokens& tokens2) const {
  Tokens list1 = remove_duplicate_tokens_ ? Distinct(tokens1) : tokens1;
  Tokens list2 = remove_duplicate_tokens_ ? Distinct(tokens2) : tokens2;
  const size_t n = std::max(list1.size(), list2.size());
  // NewOverlapMatcherStrategy refuses limits below 2, so the cast does not turn a negative limit
  // into a huge one.
  if (static_cast<uint64_t>(n) > static_cast<uint64_t>(max_processable_tokens_)) {
    throw Errorf("number of unique tokens ({}) exceeds the configured max processable tokens ({})",
                 n, max_processable_tokens_);
  }
  // Adds empty strings to the shorter list; the longer one already has n tokens.
  list1.resize(n);
  list2.resize(n);
  return Arrangements(comparer, std::move(list1), std::move(list2), mode_, max_additional_tokens_)
      .Search(0);
}

std::shared_ptr<const MatcherStrategy> NewOverlapMatcherStrategy(
    const config::RefListProvider& /*ref_lists*/, const config::Attributes& attributes) {
  const int64_t max_additional = attributes.Int("maxAdditionalTokens");
  if (max_additional < 1) {
    throw Errorf("max additional tokens ({}) must be at least (1)", max_additional);
  }
  const int64_t max_processable = attributes.Int("maxProcessableTokens");
  if (max_processable < 2) {
    throw Errorf("max processable tokens ({}) must be at least (2)", max_processable);
  }
  const std::string mode_name = attributes.String("mode");
  auto mode = Modes().find(mode_name);
  if (mode == Modes().end()) throw Errorf("unknown mode {}", mode_name);
  const bool remove_duplicates = attributes.Bool("removeDuplicateTokens");
  return std::make_shared<OverlapMatcherStrategy>(max_additional, max_processable, mode->second,
                                                  remove_duplicates);
}

}  // namespace ozt::matcher::token

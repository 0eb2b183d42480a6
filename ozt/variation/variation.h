// Variation generation: a bounded set of likely variant forms of one token (plural or singular,
// swapped letter pairs, substituted and dropped letters, other endings, keyboard typos), used to
// spread the index keys of a looked-up token so that a misspelled search still meets the stored
// record. Every rule here decides stored index keys. Nothing fails; generation holds no shared
// mutable state, so any number of threads generate at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/phonetic/phonetic.h"
#include "ozt/variation/set.h"
#include "ozt/variation/tables.h"

namespace ozt::variation {

// Adds variations of token to set. A strategy varies only the token itself.
using Strategy = std::function<void(std::string_view token, Set& set)>;

struct Config {
  std::vector<phonetic::Algorithm> phonetic_algorithms;  // in order; the first keys the set
  std::vector<Strategy> strategies;                      // run in order
};

// Limits: a strategy counts the variations that the set accepted; a positive limit stops it at
// its next checkpoint once the count has reached the limit, any other limit never stops it. The
// checkpoints: after each transposition pattern, after each substitution or deletion row, after
// each single ending or keyboard typo, so a strategy may add more than its limit.

// Adds the irregular or regular plural or singular form (decided on bytes); no limit.
Strategy NewPluralSingularStrategy(std::shared_ptr<const IrregularPlurals> irregular_plurals);
// Swaps the characters of each row's pattern, then its reverse, where the match's last character
// stands at the row's position.
Strategy NewBigramTranspositionStrategy(int64_t limit,
                                        std::shared_ptr<const std::vector<WeightedTranspose>> rows);
// Puts a row's To where its From stands at the row's position.
Strategy NewConsonantSubstitutionStrategy(
    int64_t limit, std::shared_ptr<const std::vector<WeightedSubstitution>> rows);
// Drops a row's character where it stands at the row's position, unless nothing would be left.
Strategy NewConsonantDeletionStrategy(int64_t limit,
                                      std::shared_ptr<const std::vector<WeightedRune>> rows);
// Appends each row's character (positions are not consulted) to tokens of three or more
// characters; when the limit was never reached and the token ends in a row's character, also
// adds the token without its last character.
Strategy NewEndingStrategy(int64_t limit, std::shared_ptr<const std::vector<WeightedRune>> rows);
// Replaces each character by each of its keyboard neighbours in turn.
Strategy NewKeyboardTypoStrategy(int64_t limit, std::shared_ptr<const KeyboardAdjacency> adjacency);

class Generator {
 public:
  explicit Generator(Config config) : config_(std::move(config)) {}

  // "raw": the variations' texts in the order added, the token first; any other format: their
  // encodings, each distinct string once, in no significant order. An empty token gives none.
  std::vector<std::string> GenerateWithFormat(std::string_view token,
                                              std::string_view format) const;
  // GenerateWithFormat with the format "encoded".
  std::vector<std::string> Generate(std::string_view token) const;

 private:
  Config config_;
};

Generator NewGenerator(Config config);

}  // namespace ozt::variation

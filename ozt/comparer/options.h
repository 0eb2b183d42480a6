// The indexing options that callers pass to a comparer's Index, and their translation into a
// variation configuration. Every optional field tells absence apart from every value, 0 and false
// included; Index starts from a record with every field absent and applies the options in the
// order passed, so a later option overrides an earlier one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ozt/variation/tables.h"
#include "ozt/variation/variation.h"

namespace ozt::comparer {

struct Options {
  std::string blocking_strategy;                     // "variations" selects variation keys
  std::optional<int64_t> shingle_size;               // overrides the comparer's own shingle size
  std::vector<std::string> variation_phonetic_algs;  // names of phonetic::Algorithms
  std::string variation_output_format;               // "raw", "encodeOnly", else encoded variations
  std::optional<int64_t> variation_max_consonant_deletions;
  std::optional<int64_t> variation_max_consonant_substitutions;
  std::optional<int64_t> variation_max_bigram_transpositions;
  std::optional<int64_t> variation_max_ending_variations;
  std::optional<int64_t> variation_max_keyboard_typos;
  std::optional<bool> variation_enable_plural_singular;
  // No option sets these two; absent, the built-in tables apply.
  std::optional<variation::KeyboardAdjacency> variation_keyboard_adjacency;
  std::optional<variation::IrregularPlurals> variation_irregular_plurals;
};

using Option = std::function<void(Options&)>;

Option WithBlockingStrategy(std::string strategy);
Option WithShingleSize(int64_t size);
Option WithVariationsPhoneticAlgs(std::vector<std::string> algs);
Option WithVariationOutputFormat(std::string format);
Option WithVariationMaxConsonantDeletions(int64_t max);
Option WithVariationMaxConsonantSubstitutions(int64_t max);
Option WithVariationMaxBigramTranspositions(int64_t max);
Option WithVariationMaxEndingVariations(int64_t max);
Option WithVariationMaxKeyboardTypos(int64_t max);
Option WithVariationEnablePluralSingular(bool enable);

// An Options record with every field absent and then the options applied in order.
Options ApplyOptions(std::span<const Option> options);

// The strategies, in this fixed order, each only when its limit is not 0 (the option's value when
// given, else the default): plural and singular (unless disabled), bigram transposition (default
// 0), consonant substitution (10), consonant deletion (10), ending (5), keyboard typo (0). The
// phonetic functions are the named ones in the listed order; unknown names are passed over.
// Never fails.
variation::Config OptionsToVariationConfig(const Options& options);

}  // namespace ozt::comparer

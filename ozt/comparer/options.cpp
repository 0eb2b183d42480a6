/*
 * Turns a caller's list of options into one record, and that record into the strategies and
 * phonetic functions of a variation generator. Each With function returns a closure that holds its
 * own copy of the argument and overwrites one field when run; no value is checked at that point.
 * ApplyOptions runs the closures on a fresh record, and OptionsToVariationConfig fills in a
 * default wherever a field was left absent.
 */
#include "ozt/comparer/options.h"

#include <memory>
#include <utility>

#include "ozt/phonetic/phonetic.h"

namespace ozt::comparer {

// The closure copies its string into the record instead of moving it out, so one Option can be
// applied to several records.
Option WithBlockingStrategy(std::string strategy) {
  return [strategy = std::move(strategy)](Options& o) { o.blocking_strategy = strategy; };
}
Option WithShingleSize(int64_t size) {
  return [size](Options& o) { o.shingle_size = size; };
}
Option WithVariationsPhoneticAlgs(std::vector<std::string> algs) {
  return [algs = std::move(algs)](Options& o) { o.variation_phonetic_algs = algs; };
}
Option WithVariationOutputFormat(std::string format) {
  return [format = std::move(format)](Options& o) { o.variation_output_format = format; };
}
Option WithVariationMaxConsonantDeletions(int64_t max) {
  return [max](Options& o) { o.variation_max_consonant_deletions = max; };
}
Option WithVariationMaxConsonantSubstitutions(int64_t max) {
  return [max](Options& o) { o.variation_max_consonant_substitutions = max; };
}
Option WithVariationMaxBigramTranspositions(int64_t max) {
  return [max](Options& o) { o.variation_max_bigram_transpositions = max; };
}
Option WithVariationMaxEndingVariations(int64_t max) {
  return [max](Options& o) { o.variation_max_ending_variations = max; };
}
Option WithVariationMaxKeyboardTypos(int64_t max) {
  return [max](Options& o) { o.variation_max_keyboard_typos = max; };
}
Option WithVariationEnablePluralSingular(bool enable) {
  return [enable](Options& o) { o.variation_enable_plural_singular = enable; };
}

// The span is only read during the call. An Option that holds no function makes it throw
// std::bad_function_call.
Options ApplyOptions(std::span<const Option> options) {
  Options out;
  for (const Option& option : options) option(out);
  return out;
}

variation::Config OptionsToVariationConfig(const Options& options) {
  constexpr int64_t kDefaultBigramTranspositions = 0;
  constexpr int64_t kDefaultConsonantSubstitutions = 10;
  constexpr int64_t kDefaultConsonantDeletions = 10;
  constexpr int64_t kDefaultEndingVariations = 5;
  constexpr int64_t kDefaultKeyboardTypos = 0;

  variation::Config config;
  const auto& registry = phonetic::Algorithms();
  // A name listed twice is added twice, since nothing here removes duplicates.
  for (const std::string& name : options.variation_phonetic_algs) {
    if (const auto found = registry.find(name); found != registry.end()) {
      config.phonetic_algorithms.push_back(found->second);
    }
  }

  if (options.variation_enable_plural_singular.value_or(true)) {
    // The caller's own table is copied into shared ownership, so the strategy does not depend on
    // how long the options record lives.
    config.strategies.push_back(variation::NewPluralSingularStrategy(
        options.variation_irregular_plurals ? std::make_shared<const variation::IrregularPlurals>(
                                                  *options.variation_irregular_plurals)
                                            : variation::DefaultIrregularPlurals()));
  }
  // Only 0 switches a strategy off: a negative limit still adds it and is handed on unchanged.
  // With every field absent four strategies result; transpositions 2, typos 3 and deletions 0 give
  // 4 + 2 - 1 = 5.
  if (int64_t limit =
          options.variation_max_bigram_transpositions.value_or(kDefaultBigramTranspositions);
      limit != 0) {
    config.strategies.push_back(variation::NewBigramTranspositionStrategy(
        limit, variation::DefaultCommonTransposeBigrams()));
  }
  if (int64_t limit =
          options.variation_max_consonant_substitutions.value_or(kDefaultConsonantSubstitutions);
      limit != 0) {
    config.strategies.push_back(variation::NewConsonantSubstitutionStrategy(
        limit, variation::DefaultConsonantSubstitutions()));
  }
  if (int64_t limit =
          options.variation_max_consonant_deletions.value_or(kDefaultConsonantDeletions);
      limit != 0) {
    config.strategies.push_back(variation::NewConsonantDeletionStrategy(
        limit, variation::DefaultFrequentlyDroppedConsonants()));
  }
  // The place in the order affects the result, because a text that is already present does not use
  // up the limit. For "cat" the plural step has already made "cats", so five further endings fit;
  // with plurals disabled "cats" takes one of the five places.
  if (int64_t limit = options.variation_max_ending_variations.value_or(kDefaultEndingVariations);
      limit != 0) {
    config.strategies.push_back(
        variation::NewEndingStrategy(limit, variation::DefaultCommonEndingConsonants()));
  }
  if (int64_t limit = options.variation_max_keyboard_typos.value_or(kDefaultKeyboardTypos);
      limit != 0) {
    config.strategies.push_back(variation::NewKeyboardTypoStrategy(
        limit, options.variation_keyboard_adjacency
                   ? std::make_shared<const variation::KeyboardAdjacency>(
                         *options.variation_keyboard_adjacency)
                   : variation::DefaultKeyboardAdjacencyBasic()));
  }
  return config;
}

}  // namespace ozt::comparer

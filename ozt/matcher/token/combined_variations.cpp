/*
 * Indexes a value by spelling variants of its tokens put together into whole texts. The comparer
 * is asked twice: first per token for raw variants, under limits reduced for the number of tokens,
 * then per combined text for its encoded keys, under the caller's own limits. The order of steps
 * matters, as tokens are sorted and cut before the limits are scaled. Each resulting key carries
 * the value.
 */
#include <algorithm>
#include <optional>

#include "ozt/comparer/options.h"
#include "ozt/matcher/token/index_strategy.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::token {
namespace {

// How much of each variation limit is kept when n tokens are combined.
double ScaleFactor(size_t n) {
  // One token or none never gets here, as ScaledOptions returns before asking for a factor.
  switch (n) {
    case 3:
      return 0.7;
    case 4:
      return 0.5;
    case 5:
      return 0.35;
    default:
      return 0.25;  // two tokens, and six or more
  }
}

// The limit scaled and cut toward zero; a positive limit never falls below 1.
int64_t Scale(int64_t limit, double factor) {
  // With factor 0.25 a limit of 10 becomes 2 (from 2.5), 3 becomes 1 (0.75 cut to 0, then raised),
  // -1 becomes 0 and -4 becomes -1.
  const auto scaled = static_cast<int64_t>(static_cast<double>(limit) * factor);
  return scaled <= 0 && limit > 0 ? 1 : scaled;
}

// The caller's options followed by every set variation limit scaled for n tokens.
std::vector<comparer::Option> ScaledOptions(const std::vector<comparer::Option>& options,
                                            size_t n) {
  // Later options override earlier ones, so the scaled limits are appended and the caller's other
  // settings stay in force.
  std::vector<comparer::Option> out = options;
  if (n <= 1) return out;
  const comparer::Options applied = comparer::ApplyOptions(options);
  const double factor = ScaleFactor(n);
  using With = comparer::Option (*)(int64_t);
  // Pairs each limit with the setter that writes it back. A limit without a row here keeps the
  // caller's value however many tokens are combined.
  const std::pair<std::optional<int64_t>, With> limits[] = {
      {applied.variation_max_consonant_deletions, comparer::WithVariationMaxConsonantDeletions},
      {applied.variation_max_consonant_substitutions,
       comparer::WithVariationMaxConsonantSubstitutions},
      {applied.variation_max_bigram_transpositions, comparer::WithVariationMaxBigramTranspositions},
      {applied.variation_max_ending_variations, comparer::WithVariationMaxEndingVariations},
      {applied.variation_max_keyboard_typos, comparer::WithVariationMaxKeyboardTypos},
  };
  for (const auto& [limit, with] : limits) {
    // A limit the caller left unset stays unset rather than being given a number here.
    if (limit) out.push_back(with(Scale(*limit, factor)));
  }
  return out;
}

}  // namespace

index::Index CombinedVariationsIndexStrategy::Index(
    const platform::context::Context& ctx, const comparer::Comparer& comparer,
    std::vector<std::string> tokens, const std::string& value,
    const std::vector<comparer::Option>& options) const {
  // Sorting before the cut makes the same tokens survive whatever order they came in, which keeps
  // stored keys repeatable.
  std::sort(tokens.begin(), tokens.end());
  // The test for a positive maximum comes first, so 0 means no cut and the cast sees no negative
  // number.
  if (max_tokens_ > 0 && static_cast<uint64_t>(max_tokens_) < tokens.size()) {
    tokens.resize(static_cast<size_t>(max_tokens_));
  }
  // Scaled by the tokens that remain: five tokens cut to two use the factor for two.
  std::vector<comparer::Option> variant_options = ScaledOptions(options, tokens.size());
  variant_options.push_back(comparer::WithVariationOutputFormat("raw"));

  // Each token's variants, the token itself first.
  std::vector<std::vector<std::string>> variants;
  variants.reserve(tokens.size());
  for (const std::string& token : tokens) {
    std::vector<std::string> list;
    for (const index::Key& key : comparer.Index(ctx, token, variant_options)) {
      list.push_back(key.Text());
    }
    // A token for which the comparer gives nothing still takes its place in the texts, and the
    // front() calls below need a non-empty list.
    if (list.empty()) list.push_back(token);
    variants.push_back(std::move(list));
  }

  // The bases run together, then each further variant in its token's place.
  std::vector<std::string> texts;
  std::string bases;
  for (const auto& list : variants) bases += list.front();
  texts.push_back(bases);
  // One token varies at a time while the others keep their base, so the number of texts grows by
  // addition: two tokens with three variants each give 1 + 2 + 2 = 5 texts, not 9. Position 0 is
  // skipped because it is the base already in the first text.
  for (size_t i = 0; i < variants.size(); ++i) {
    for (size_t v = 1; v < variants[i].size(); ++v) {
      std::string text;
      for (size_t j = 0; j < variants.size(); ++j)
        text += j == i ? variants[i][v] : variants[j].front();
      texts.push_back(std::move(text));
    }
  }

  // Starts again from the caller's options, so neither the scaled limits nor the "raw" format
  // reach the encoding step.
  std::vector<comparer::Option> encode_options = options;
  encode_options.push_back(comparer::WithVariationOutputFormat("encodeOnly"));
  index::Index idx;
  for (const std::string& text : texts) {
    for (const index::Key& key : comparer.Index(ctx, text, encode_options)) {
      idx.AddNew(key.Text(), value);
    }
  }
  return idx;
}

std::shared_ptr<const IndexStrategy> NewCombinedVariationsIndexStrategy(
    const config::Attributes& attributes) {
  const int64_t max_tokens = attributes.IntWithDefault("indexCombinedVariationsMaxTokens", 2);
  if (max_tokens < 0) {
    throw platform::errors::Errorf("indexCombinedVariationsMaxTokens must be non-negative, got {}",
                                   max_tokens);
  }
  return std::make_shared<CombinedVariationsIndexStrategy>(max_tokens);
}

}  // namespace ozt::matcher::token

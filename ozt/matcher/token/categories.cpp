/*
 * Sorts a value's tokens by weight and decides from the mix which tokens become index keys alone,
 * which in pairs, and when the value is indexed as a whole. The factory checks the settings, loads
 * the weight list and turns it into two token sets, which the strategy then holds unchanged. Index
 * files each token under one of three categories and hands the chosen ones to inner strategies
 * that ask the comparer for keys. Keys not made from a pair get an empty second part, so "north"
 * alone gives "north:" while a pair gives "main:north".
 */
#include <algorithm>

#include "ozt/comparer/options.h"
#include "ozt/comparer/similarity/similarity.h"
#include "ozt/matcher/token/index_strategy.h"
#include "platform/errors/errors.h"
#include "platform/text/text.h"

namespace ozt::matcher::token {
namespace {

using platform::errors::Errorf;
using platform::text::FormatFloat;

// Every key of idx followed by an empty part ("k" becomes "k:"), with its values.
index::Index AppendEmptyPart(const index::Index& idx) {
  index::Index empty;
  empty.AddNewEmpty("");
  return idx.JoinIndex(empty);
}

// The similarity comparer asked for variations with at least one phonetic code: the tokens are
// then combined through their variants rather than run together as they are.
bool UsesPhoneticVariations(const comparer::Comparer& comparer,
                            const std::vector<comparer::Option>& options) {
  // The pointer form of dynamic_cast gives null for another comparer type, where the reference
  // form would throw.
  if (dynamic_cast<const comparer::similarity::Comparer*>(&comparer) == nullptr) return false;
  const comparer::Options applied = comparer::ApplyOptions(options);
  return applied.blocking_strategy == "variations" && !applied.variation_phonetic_algs.empty();
}

}  // namespace

TokenWeights LoadTokenWeights(const config::RefListProvider& ref_lists,
                              const std::string& list_id) {
  // An empty provider cannot be called, so it is turned into a configuration error naming the
  // list.
  if (!ref_lists) throw Errorf("invalid reference list {}", list_id);
  const auto& token_type = config::ReferenceListColumnTypeToken();
  // Both columns are fetched with the token column as the merge key, because the loop below pairs
  // them by position: tokens.values[i] must belong with weights.values[i].
  const auto tokens =
      config::GetReferenceListColumnData(ref_lists, list_id, token_type, token_type);
  const auto weights = config::GetReferenceListColumnData(
      ref_lists, list_id, config::ReferenceListColumnTypeTokenFrequencyWeight(), token_type);
  TokenWeights out;
  // Stopping at the shorter column keeps the index within both vectors.
  const size_t rows = std::min(tokens.values.size(), weights.values.size());
  for (size_t i = 0; i < rows; ++i) out.weights[tokens.values[i]] = weights.values[i];
  out.max_weight = weights.attributes.Float("max");
  // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
  // The thresholds are multiplied by this maximum, so a maximum of 0 would leave no range to
  // divide.
  if (!(out.max_weight > 0)) {
    throw Errorf("max weight ({}) must be more than (0)", FormatFloat(out.max_weight));
  }
  return out;
}

CategoriesIndexStrategy::CategoriesIndexStrategy(std::unordered_set<std::string> category3_tokens,
                                                 std::unordered_set<std::string> category2_tokens,
                                                 int64_t min_token_len,
                                                 const std::string& matcher_id)
    : next_index_strategy_(1, 1, matcher_id),
      next_index_strategy_category2_(2, 1, matcher_id),
      insufficient_tokens_strategy_(2),
      category3_tokens_(std::move(category3_tokens)),
      category2_tokens_(std::move(category2_tokens)),
      min_token_len_(min_token_len) {}

index::Index CategoriesIndexStrategy::Index(const platform::context::Context& ctx,
                                            const comparer::Comparer& comparer,
                                            std::vector<std::string> tokens,
                                            const std::string& value,
                                            const std::vector<comparer::Option>& options) const {
  // Without this return an empty list would fall through to the last branch and be indexed as an
  // empty text.
  if (tokens.empty()) return {};
  std::vector<std::string> category1, category2, category3;
  for (const std::string& token : tokens) {
    // A short token is left out of the categories but stays in tokens, so it still counts in the
    // fallback at the end.
    if (static_cast<int64_t>(token.size()) < min_token_len_) continue;
    if (category3_tokens_.contains(token)) {
      category3.push_back(token);
    } else if (category2_tokens_.contains(token)) {
      category2.push_back(token);
    } else {
      // Tokens of high weight are in neither set, just like tokens the list does not know, so both
      // end up here.
      category1.push_back(token);
    }
  }
  // Enough means at least one key can be formed below: a category 1 token, two of category 2, or
  // one of category 2 with a partner from category 3. Category 3 tokens alone, however many, do
  // not qualify.
  const bool sufficient =
      !category1.empty() || category2.size() >= 2 || (category2.size() == 1 && !category3.empty());
  index::Index result;
  if (sufficient) {
    for (const std::string& token : category1) {
      result.Add(
          AppendEmptyPart(next_index_strategy_.Index(ctx, comparer, {token}, value, options)));
    }
    // These pairs are added beside the category 1 keys. A repeated token counts twice, so "north
    // north" gives the pair "north:north".
    if (category2.size() >= 2) {
      result.Add(next_index_strategy_category2_.Index(ctx, comparer, category2, value, options));
    }
    // Category 3 is used just when nothing stronger gave a key. For "main street north", with
    // north in category 2, this gives "main:north" and "north:street"; the pair strategy sorts
    // each pair, so the order of the braces does not matter.
    if (category1.empty() && category2.size() == 1) {
      for (const std::string& token : category3) {
        result.Add(next_index_strategy_category2_.Index(ctx, comparer, {category2.front(), token},
                                                        value, options));
      }
    }
    return result;
  }
  // Sorting makes the result independent of word order: "street main" and "main street" both run
  // together as "mainstreet".
  std::sort(tokens.begin(), tokens.end());
  // This path keeps at most the first two sorted tokens, while the plain path below joins every
  // one.
  if (UsesPhoneticVariations(comparer, options)) {
    return AppendEmptyPart(
        insufficient_tokens_strategy_.Index(ctx, comparer, std::move(tokens), value, options));
  }
  std::string joined;
  for (const std::string& token : tokens) joined += token;
  return AppendEmptyPart(next_index_strategy_.Index(ctx, comparer, {joined}, value, options));
}

std::shared_ptr<const IndexStrategy> NewCategoriesIndexStrategy(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    const std::string& matcher_id) {
  const double lower = attributes.Float("indexCategoriesLowerThreshold");
  const double upper = attributes.Float("indexCategoriesUpperThreshold");
  // The negated form refuses NaN too. Equal thresholds pass and leave category 2 empty, since no
  // weight is at or above a bound and below it at once.
  if (!(lower >= 0 && upper <= 1 && lower <= upper)) {
    throw Errorf(
        "indexing category thresholds must be in range (0, 1) and lower ({}) must be less than "
        "upper ({})",
        FormatFloat(lower), FormatFloat(upper));
  }
  const std::string list_id = attributes.String("indexCategoriesReferenceListID");
  const int64_t min_token_len = attributes.IntWithDefault("indexMinTokenLen", 1);
  if (min_token_len < 1) throw Errorf("indexMinTokenLen ({}) must be at least 1", min_token_len);
  const TokenWeights weights = LoadTokenWeights(ref_lists, list_id);
  std::unordered_set<std::string> category3, category2;
  for (const auto& [token, weight] : weights.weights) {
    // With a maximum of 10 and thresholds 0.2 and 0.5, a weight of 1.5 goes to category 3 and 3 to
    // category 2, while 5 is stored in neither set and so counts as category 1. A weight equal to
    // a bound belongs to the higher-weight side.
    if (weight < weights.max_weight * lower) {
      category3.insert(token);
    } else if (weight < weights.max_weight * upper) {
      category2.insert(token);
    }
  }
  return std::make_shared<CategoriesIndexStrategy>(std::move(category3), std::move(category2),
                                                   min_token_len, matcher_id);
}

}  // namespace ozt::matcher::token

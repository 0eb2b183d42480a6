// Index strategies of the token matcher: which tokens, or which groups of tokens, of one value
// become index keys. The keys of one token always come from the matcher's comparer; every key
// carries the whole value text as its one value. Keys are stored, so a value must give the same
// keys on every run.
//
// Strategies are built once with their matcher and are read-only afterwards; many tasks use one
// at once. Failures throw platform::errors::Error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/index/index.h"
#include "platform/context/context.h"

namespace ozt::matcher::token {

// The most combinations of tokens that the combined form of "combinations" forms for one value;
// beyond it only the first tokens in byte order take part.
inline constexpr uint64_t kMaxCombinations = 10000;

class IndexStrategy {
 public:
  virtual ~IndexStrategy() = default;
  // tokens: at least one (possibly empty), in any order, possibly repeated. An index without keys
  // means the value offers nothing to find it by. Comparer errors pass through.
  virtual index::Index Index(const platform::context::Context& ctx,
                             const comparer::Comparer& comparer, std::vector<std::string> tokens,
                             const std::string& value,
                             const std::vector<comparer::Option>& options) const = 0;
};

// (reference lists, the matcher's attributes, the matcher's ID for log lines).
using IndexStrategyConstructor = std::function<std::shared_ptr<const IndexStrategy>(
    const config::RefListProvider&, const config::Attributes&, const std::string& matcher_id)>;

// "combinations" and "categories".
const std::map<std::string, IndexStrategyConstructor>& IndexStrategies();

// k tokens per key. k = 1: every token's keys. Otherwise every combination of k tokens of the
// sorted list (repeated tokens counted apart), each key the tokens' keys joined by ':'; fewer
// tokens than k give nothing. At most kMaxCombinations combinations per value: beyond it only the
// first tokens in byte order take part, as many as keep within the bound, and a warning naming
// the matcher is logged.
class CombinationsIndexStrategy : public IndexStrategy {
 public:
  CombinationsIndexStrategy(int64_t index_tokens, int64_t min_token_len, std::string matcher_id);
  index::Index Index(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                     std::vector<std::string> tokens, const std::string& value,
                     const std::vector<comparer::Option>& options) const override;

 private:
  index::Index Combined(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                        std::vector<std::string> tokens, const std::string& value,
                        const std::vector<comparer::Option>& options) const;

  int64_t index_tokens_;   // At least 0.
  int64_t min_token_len_;  // At least 1; read for the configuration's sake, drops no token.
  std::string matcher_id_;
};

// The simple-form index: every key of every token, in order, with the value.
index::Index TokenKeys(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                       const std::vector<std::string>& tokens, const std::string& value,
                       const std::vector<comparer::Option>& options);

// Reads "indexTokens" (integer, default 1, not negative) and "indexMinTokenLen" (integer,
// default 1, at least 1).
std::shared_ptr<const IndexStrategy> NewCombinationsIndexStrategy(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    const std::string& matcher_id);

// Combines the variants of up to max_tokens tokens (the first in byte order) into whole texts and
// indexes the encodings of those texts. Meant for the similarity comparer with the "variations"
// blocking strategy; the variation limits are scaled down by the number of tokens combined.
class CombinedVariationsIndexStrategy : public IndexStrategy {
 public:
  explicit CombinedVariationsIndexStrategy(int64_t max_tokens) : max_tokens_(max_tokens) {}
  index::Index Index(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                     std::vector<std::string> tokens, const std::string& value,
                     const std::vector<comparer::Option>& options) const override;

 private:
  int64_t max_tokens_;  // At least 0; 0 means every token.
};

// Reads "indexCombinedVariationsMaxTokens" (integer, default 2, not negative).
std::shared_ptr<const IndexStrategy> NewCombinedVariationsIndexStrategy(
    const config::Attributes& attributes);

// Tokens sorted into categories by their weight in a token-frequency list: frequent-looking
// tokens with a high weight, or missing from the list (category 1), are indexed alone; middle
// ones (category 2) in pairs; low-weight ones (category 3) only in a pair with a lone category-2
// token. When nothing qualifies, the whole value (its sorted tokens run together) is the key.
class CategoriesIndexStrategy : public IndexStrategy {
 public:
  CategoriesIndexStrategy(std::unordered_set<std::string> category3_tokens,
                          std::unordered_set<std::string> category2_tokens, int64_t min_token_len,
                          const std::string& matcher_id);
  index::Index Index(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                     std::vector<std::string> tokens, const std::string& value,
                     const std::vector<comparer::Option>& options) const override;

 private:
  CombinationsIndexStrategy next_index_strategy_;                 // one token per key
  CombinationsIndexStrategy next_index_strategy_category2_;       // two tokens per key
  CombinedVariationsIndexStrategy insufficient_tokens_strategy_;  // at most two tokens
  std::unordered_set<std::string> category3_tokens_;
  std::unordered_set<std::string> category2_tokens_;
  int64_t min_token_len_;  // In bytes; shorter tokens join no category.
};

// Reads "indexCategoriesLowerThreshold" and "indexCategoriesUpperThreshold" (numbers, required,
// 0 <= lower <= upper <= 1), "indexCategoriesReferenceListID" (string, required),
// "indexMinTokenLen" (integer, default 1, at least 1), then the list's token and weight columns
// and the weight column's "max" (above 0).
std::shared_ptr<const IndexStrategy> NewCategoriesIndexStrategy(
    const config::RefListProvider& ref_lists, const config::Attributes& attributes,
    const std::string& matcher_id);

// The token weights of a token-frequency list: a later row wins for a repeated token.
struct TokenWeights {
  std::unordered_map<std::string, double> weights;
  double max_weight = 0;  // The weight column's "max"; above 0.
};

// Fetches the "token" and "tokenfrequencyweight" columns (both merged by the token column) and
// the weight column's "max"; "max weight ({}) must be more than (0)" when it is not above 0.
TokenWeights LoadTokenWeights(const config::RefListProvider& ref_lists, const std::string& list_id);

}  // namespace ozt::matcher::token

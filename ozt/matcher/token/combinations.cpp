#include <algorithm>

#include "ozt/matcher/token/index_strategy.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace ozt::matcher::token {
namespace {

using platform::errors::Errorf;

// C(m, k) when it is at most limit, else limit + 1.
uint64_t BoundedChoose(uint64_t m, uint64_t k, uint64_t limit) {
  if (k > m) return 0;
  k = std::min(k, m - k);
  uint64_t r = 1;
  // r runs through C(m - k + i, i), which rises with i, so it may stop once above the limit.
  for (uint64_t i = 1; i <= k; ++i) {
    r = r * (m - k + i) / i;
    if (r > limit) return limit + 1;
  }
  return r;
}

// The most of the first tokens (at least k, at most n) whose k-combinations stay within the
// bound.
size_t TokensWithinBound(size_t n, size_t k) {
  if (BoundedChoose(n, k, kMaxCombinations) <= kMaxCombinations) return n;
  size_t lo = k;  // C(k, k) = 1 is within
  size_t hi = n;  // C(n, k) is not
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (BoundedChoose(mid, k, kMaxCombinations) <= kMaxCombinations) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace

index::Index TokenKeys(const platform::context::Context& ctx, const comparer::Comparer& comparer,
                       const std::vector<std::string>& tokens, const std::string& value,
                       const std::vector<comparer::Option>& options) {
  index::Index idx;
  // Every key of every token lists the whole value: escaped once, not once per token, or a value
  // of many tokens costs the square of its length.
  const index::Value escaped(index::EscapePart(value));
  for (const std::string& token : tokens) {
    for (const index::Key& key : comparer.Index(ctx, token, options)) {
      idx.AddNewRaw(index::Key(index::EscapePart(key.Text())), index::Values{escaped});
    }
  }
  return idx;
}

CombinationsIndexStrategy::CombinationsIndexStrategy(int64_t index_tokens, int64_t min_token_len,
                                                     std::string matcher_id)
    : index_tokens_(index_tokens),
      min_token_len_(min_token_len),
      matcher_id_(std::move(matcher_id)) {}

index::Index CombinationsIndexStrategy::Index(const platform::context::Context& ctx,
                                              const comparer::Comparer& comparer,
                                              std::vector<std::string> tokens,
                                              const std::string& value,
                                              const std::vector<comparer::Option>& options) const {
  if (index_tokens_ == 1) return TokenKeys(ctx, comparer, tokens, value, options);
  return Combined(ctx, comparer, std::move(tokens), value, options);
}

index::Index CombinationsIndexStrategy::Combined(
    const platform::context::Context& ctx, const comparer::Comparer& comparer,
    std::vector<std::string> tokens, const std::string& value,
    const std::vector<comparer::Option>& options) const {
  // k = 0 is one empty combination, which has no keys.
  if (index_tokens_ <= 0 || tokens.size() < static_cast<uint64_t>(index_tokens_)) return {};
  const auto k = static_cast<size_t>(index_tokens_);
  std::sort(tokens.begin(), tokens.end());
  const size_t n = TokensWithinBound(tokens.size(), k);
  if (n < tokens.size()) {
    platform::log::Warn()
        .Field("matcherID", matcher_id_)
        .Field("tokens", tokens.size())
        .Field("tokensIndexed", n)
        .Field("indexTokens", index_tokens_)
        .Msg(
            "too many token combinations in one value, only the first tokens in byte order are "
            "indexed");
  }
  // The keys of each taking part token, asked once: a comparer gives a token the same keys
  // whichever combination it stands in.
  std::vector<index::Index> single;
  single.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    single.push_back(TokenKeys(ctx, comparer, {tokens[i]}, value, options));
  }
  index::Index result;
  std::vector<size_t> positions(k);
  for (size_t i = 0; i < k; ++i) positions[i] = i;
  while (true) {
    index::Index combination = single[positions[0]];
    for (size_t i = 1; i < k; ++i)
      combination = std::move(combination).JoinIndex(single[positions[i]]);
    result.Add(std::move(combination));
    // The next combination in lexicographic order of positions.
    size_t i = k;
    while (i > 0 && positions[i - 1] == n - k + (i - 1)) --i;
    if (i == 0) break;
    ++positions[i - 1];
    for (size_t j = i; j < k; ++j) positions[j] = positions[j - 1] + 1;
  }
  return result;
}

std::shared_ptr<const IndexStrategy> NewCombinationsIndexStrategy(
    const config::RefListProvider& /*ref_lists*/, const config::Attributes& attributes,
    const std::string& matcher_id) {
  const int64_t index_tokens = attributes.IntWithDefault("indexTokens", 1);
  if (index_tokens < 0) throw Errorf("indexTokens ({}) must not be negative", index_tokens);
  const int64_t min_token_len = attributes.IntWithDefault("indexMinTokenLen", 1);
  if (min_token_len < 1) throw Errorf("indexMinTokenLen ({}) must be at least 1", min_token_len);
  return std::make_shared<CombinationsIndexStrategy>(index_tokens, min_token_len, matcher_id);
}

}  // namespace ozt::matcher::token

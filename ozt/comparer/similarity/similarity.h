// The "similarity" comparer: a string similarity (0 to 1) against a threshold, scored in percent.
// Its index keys are the token's shingles, or, with the "variations" blocking strategy, the
// phonetic codes of the token and of its likely misspellings (only the token's own codes in rule
// sets of type "index", so that variations are spread only when looking records up).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/debug/debug.h"

namespace ozt::comparer::similarity {

// A token with fewer characters than this is very short: compared only for equality and indexed
// as itself.
inline constexpr int64_t kInternalShingleSize = 2;

// Similarity of two tokens from 0 to 1 (NaN for degenerate inputs); throws where undefined.
using Algorithm = std::function<float(std::string_view token1, std::string_view token2)>;

class Comparer : public comparer::Comparer {
 public:
  // shingle_size is at least 0.
  Comparer(Algorithm algorithm, float threshold, int64_t shingle_size,
           std::shared_ptr<const debug::ComparerDebugger> debugger);

  // s * 100 truncated when threshold <= s, else 0; a failing algorithm scores 0 without error.
  uint8_t Compare(const std::string& token1, const std::string& token2) const override;
  // Throws "missing rule set type context" for variation keys without a rule-set type.
  std::vector<index::Key> Index(const platform::context::Context& ctx, const std::string& token,
                                const std::vector<Option>& options) const override;

 private:
  std::vector<index::Key> VariationKeys(const platform::context::Context& ctx,
                                        const std::string& token, const Options& options) const;

  Algorithm algorithm_;
  float threshold_;
  int64_t shingle_size_;  // Shingle length of the index keys unless an option overrides it.
  std::shared_ptr<const debug::ComparerDebugger> debugger_;
};

// Attributes, in reading order: "algorithm" (one of "levenshtein", "damerauLevenshtein",
// "osaDamerauLevenshtein", "lcs", "hamming", "jaro", "jaroWinkler", "cosine", "jaccard",
// "sorensenDice", "qGram"; else "unknown algorithm {}"), "threshold" (number, required),
// "shingleSize" (integer, default 4, not negative).
std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger);

}  // namespace ozt::comparer::similarity

/*
 * Scores token pairs with a chosen similarity function and derives the index keys under which
 * tokens can meet. NewComparer resolves the algorithm name into a callable, which Compare runs and
 * then cuts to a whole percent. Index does not use that callable: it returns the token itself, its
 * shingles, or the output of a variation generator configured from the call's options and the
 * rule-set type in the context.
 */
#include "ozt/comparer/similarity/similarity.h"

#include <fmt/format.h>

#include <cmath>
#include <map>

#include "edlib/edlib.h"
#include "ozt/comparer/options.h"
#include "ozt/context/context.h"
#include "ozt/variation/variation.h"
#include "platform/errors/errors.h"
#include "platform/utf8/utf8.h"

namespace ozt::comparer::similarity {
namespace {

using platform::errors::Errorf;

// Built on first use and never freed, so the reference stays valid even while static objects are
// being destroyed.
const std::map<std::string, edlib::Algorithm, std::less<>>& Algorithms() {
  static const auto* const kAlgorithms = new std::map<std::string, edlib::Algorithm, std::less<>>{
      {"levenshtein", edlib::Algorithm::kLevenshtein},
      {"damerauLevenshtein", edlib::Algorithm::kDamerauLevenshtein},
      {"osaDamerauLevenshtein", edlib::Algorithm::kOSADamerauLevenshtein},
      {"lcs", edlib::Algorithm::kLcs},
      {"hamming", edlib::Algorithm::kHamming},
      {"jaro", edlib::Algorithm::kJaro},
      {"jaroWinkler", edlib::Algorithm::kJaroWinkler},
      {"cosine", edlib::Algorithm::kCosine},
      {"jaccard", edlib::Algorithm::kJaccard},
      {"sorensenDice", edlib::Algorithm::kSorensenDice},
      {"qGram", edlib::Algorithm::kQgram},
  };
  return *kAlgorithms;
}

// Counts characters, not bytes: "ü" takes two bytes in UTF-8 but counts as 1, so it is treated as
// a very short token.
int64_t RuneCount(const std::string& s) {
  return static_cast<int64_t>(platform::utf8::RuneCount(s));
}

}  // namespace

Comparer::Comparer(Algorithm algorithm, float threshold, int64_t shingle_size,
                   std::shared_ptr<const debug::ComparerDebugger> debugger)
    : algorithm_(std::move(algorithm)),
      threshold_(threshold),
      shingle_size_(shingle_size),
      debugger_(std::move(debugger)) {}

uint8_t Comparer::Compare(const std::string& token1, const std::string& token2) const {
  float s = 0;
  bool failed = false;
  if (RuneCount(token1) < kInternalShingleSize || RuneCount(token2) < kInternalShingleSize) {
    s = token1 == token2 ? 1.0f : 0.0f;
  } else {
    try {
      s = algorithm_(token1, token2);
    } catch (const platform::errors::Error&) {
      // Undefined for this pair (hamming on unequal lengths): no similarity, and no error.
      failed = true;
    }
  }
  // The callable captures locals by reference, so it must not be run after Compare returns. It
  // reports the similarity before the threshold is applied.
  debugger_->Add([&] {
    if (failed || s == 0 || std::isnan(s)) return std::string("similarity is 0");
    return fmt::format("similarity is {:0.3f}", s);
  });
  // Comparisons with NaN are false, so the negated form sends NaN to 0 as well.
  if (failed || !(threshold_ <= s)) return 0;
  const float percent = s * 100.0f;
  // A threshold of 0 or less can let a similarity of 0 or below through. Converting a float such
  // as -50 to uint8_t would be undefined.
  if (!(percent > 0.0f)) return 0;
  return static_cast<uint8_t>(std::min(percent, 100.0f));
}

std::vector<index::Key> Comparer::Index(const platform::context::Context& ctx,
                                        const std::string& token,
                                        const std::vector<Option>& options) const {
  const Options applied = ApplyOptions(options);
  const int64_t n = applied.shingle_size.value_or(shingle_size_);
  const int64_t length = RuneCount(token);
  // This comes before the strategy test, so with a size of 4 the token "abc" is its own key even
  // under "variations", and the context is not read.
  if (length < kInternalShingleSize || length < n) return {index::Key(token)};
  if (applied.blocking_strategy == "variations") return VariationKeys(ctx, token, applied);
  std::vector<index::Key> keys;
  // Size 0 gives no shingle keys; one-character tokens have already been returned as themselves.
  if (n < 1) return keys;
  for (std::string& shingle : edlib::ShingleSlice(token, static_cast<int>(n))) {
    keys.emplace_back(std::move(shingle));
  }
  return keys;
}

std::vector<index::Key> Comparer::VariationKeys(const platform::context::Context& ctx,
                                                const std::string& token,
                                                const Options& options) const {
  variation::Config config = OptionsToVariationConfig(options);
  // Read before the format is looked at, so even "encodeOnly" needs a rule-set type in the
  // context.
  const std::string rule_set_type = context::RuleSetType(ctx);
  if (options.variation_output_format == "encodeOnly" || rule_set_type == "index") {
    // Without strategies the generator has only the token itself to encode.
    config.strategies.clear();
  }
  const variation::Generator generator(std::move(config));
  const std::string_view format =
      options.variation_output_format == "raw" ? std::string_view("raw") : "encoded";
  std::vector<index::Key> keys;
  for (std::string& text : generator.GenerateWithFormat(token, format)) {
    keys.emplace_back(std::move(text));
  }
  return keys;
}

std::shared_ptr<Comparer> NewComparer(const config::Attributes& attributes,
                                      std::shared_ptr<const debug::ComparerDebugger> debugger) {
  const std::string name = attributes.String("algorithm");
  auto it = Algorithms().find(name);
  if (it == Algorithms().end()) throw Errorf("unknown algorithm {}", name);
  const edlib::Algorithm algo = it->second;
  // Narrowed to float to match the similarity's type: 0.7f lies slightly below the double 0.7, so
  // an equal similarity would otherwise miss the threshold.
  const auto threshold = static_cast<float>(attributes.Float("threshold"));
  const int64_t shingle_size = attributes.IntWithDefault("shingleSize", 4);
  if (shingle_size < 0) throw Errorf("shingle size ({}) must not be negative", shingle_size);
  return std::make_shared<Comparer>(
      [algo](std::string_view a, std::string_view b) {
        return edlib::StringsSimilarity(a, b, algo);
      },
      threshold, shingle_size, std::move(debugger));
}

}  // namespace ozt::comparer::similarity

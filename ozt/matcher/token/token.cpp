/*
 * Indexes and compares values as lists of tokens. NewMatcher reads the attributes and assembles a
 * Matcher from a resolver, tokenizer, comparer, matcher strategy and index strategy. For indexing,
 * the resolved text is tokenized and goes to the index strategy together with the comparer
 * options. For matching, the matcher strategy only accepts or refuses the tokens, and the score of
 * an accepted pair comes from the bigram similarity of the whole values. Both paths use the same
 * tokenizer and comparer.
 */
#include "ozt/matcher/token/token.h"

#include <cmath>

#include "edlib/edlib.h"
#include "ozt/phonetic/phonetic.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::token {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

// The comparer options that the attributes call for, in their fixed order.
std::vector<comparer::Option> ComparerOptions(const config::Attributes& attributes) {
  std::vector<comparer::Option> options;
  // A blockingStrategy that is not a string is treated as absent, and the variation settings are
  // then not read either.
  const bool has_blocking =
      attributes.Has("blockingStrategy") && attributes.Any("blockingStrategy").is_string();
  if (has_blocking) {
    const std::string blocking = attributes.String("blockingStrategy");
    options.push_back(comparer::WithBlockingStrategy(blocking));
    if (blocking == "variations") {
      std::vector<std::string> algs =
          attributes.StringSliceWithDefault("variationsPhoneticAlgs", {"cologne"});
      for (const std::string& alg : algs) {
        // An unknown name would silently change the stored keys.
        if (!phonetic::Algorithms().contains(alg)) {
          throw Errorf("unknown phonetic algorithm {}", alg);
        }
      }
      options.push_back(comparer::WithVariationsPhoneticAlgs(std::move(algs)));
      using With = comparer::Option (*)(int64_t);
      // Options are added in the order of this table; a key that is absent adds none.
      const std::pair<const char*, With> limits[] = {
          {"variationMaxConsonantDeletions", comparer::WithVariationMaxConsonantDeletions},
          {"variationMaxConsonantSubstitutions", comparer::WithVariationMaxConsonantSubstitutions},
          {"variationMaxBigramTranspositions", comparer::WithVariationMaxBigramTranspositions},
          {"variationMaxEndingVariations", comparer::WithVariationMaxEndingVariations},
          {"variationMaxKeyboardTypos", comparer::WithVariationMaxKeyboardTypos},
      };
      // A limit of the wrong type is refused rather than ignored: ignoring it would quietly
      // index under other keys than the configuration asks for.
      for (const auto& [key, with] : limits) {
        if (attributes.Has(key)) options.push_back(with(attributes.Int(key)));
      }
      // Despite its name this key holds a boolean, so it cannot join the table of integer limits
      // above.
      if (attributes.Has("variationMaxPluralSingular")) {
        options.push_back(comparer::WithVariationEnablePluralSingular(
            attributes.Bool("variationMaxPluralSingular")));
      }
    }
  }
  if (attributes.Has("shingleSize")) {
    std::optional<int64_t> size;
    try {
      size = attributes.Int("shingleSize");
    } catch (const Error&) {
      // A shingle size that is not a number sets no option.
    }
    if (size) {
      // Checked outside the try block, whose catch would swallow this error and silently drop the
      // size. A size of 0 is passed on.
      if (*size < 0) throw Errorf("shingle size ({}) must not be negative", *size);
      options.push_back(comparer::WithShingleSize(*size));
    }
  }
  return options;
}

}  // namespace

Matcher::Matcher(Setup setup)
    : resolver_(std::move(setup.resolver)),
      must_exist_(setup.must_exist),
      tokenizer_(std::move(setup.tokenizer)),
      comparer_(std::move(setup.comparer)),
      strategy_(std::move(setup.strategy)),
      index_strategy_(std::move(setup.index_strategy)),
      comparer_options_(std::move(setup.comparer_options)) {
  // Found out once here, so that Matches only reads a flag. It has to look at comparer_, since
  // setup.comparer has already been moved from.
  const auto* mandatory = dynamic_cast<const comparer::MandatoryComparer*>(comparer_.get());
  compare_mandatory_ = mandatory != nullptr && mandatory->IsCompareMandatory();
}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& ctx,
                                    const resolver::Values& values) const {
  // Only a matcher with must_exist_ reports a missing value as absent; otherwise the text that the
  // resolver gives is indexed.
  if (must_exist_ && resolver_.Find(values) == nullptr) {
    return IndexOutcome::Absent(resolver::AbsentMessage());
  }
  const std::string text = resolver_.ValueAsString(values, false);
  std::vector<std::string> tokens = tokenizer_->Tokenize(text);
  if (tokens.empty()) {
    if (must_exist_) return IndexOutcome::Absent("tokenizer did not return usable tokens");
    // One empty token stands for a value without tokens, so the index strategy does not receive an
    // empty list.
    tokens.emplace_back();
  }
  index::Index idx =
      index_strategy_->Index(ctx, *comparer_, std::move(tokens), text, comparer_options_);
  if (idx.empty()) return {};
  return {std::move(idx), std::nullopt};
}

std::optional<std::vector<std::string>> Matcher::IndexInputs() const {
  // When indexing reads the context, the keys depend on more than the resolved value, which a list
  // of resolver IDs cannot express.
  if (comparer_->IndexReadsContext()) return std::nullopt;
  return std::vector<std::string>{resolver_.ID()};
}

MatchResult Matcher::Matches(matcher::Parts parts1, matcher::Parts parts2) const {
  if (parts1.empty() || parts2.empty()) {
    throw Error("token matcher needs a value part on both sides");
  }
  const std::string& value1 = parts1.front();
  const std::string& value2 = parts2.front();
  // Each side gives up exactly one part. The remaining parts are returned whatever the score, so
  // the caller can go on from there.
  MatchResult result{0, parts1.subspan(1), parts2.subspan(1)};
  // Equal values score 100 without asking the strategy, even one that would refuse them, such as a
  // min of 2 on a single token. A mandatory comparison turns this shortcut off.
  if (value1 == value2 && !compare_mandatory_) {
    result.score = 100;
    return result;
  }
  // One record is compared with many candidates, pair after pair on one thread: the token lists
  // are kept per thread and refilled, so that splitting a value allocates only while the lists
  // grow. Neither the strategy nor the comparer calls a matcher, so no call nests in another.
  thread_local std::vector<std::string> tokens1;
  thread_local std::vector<std::string> tokens2;
  // The lists still hold the tokens of this thread's previous call, so TokenizeInto has to replace
  // their contents, not add to them.
  tokenizer_->TokenizeInto(value1, tokens1);
  tokenizer_->TokenizeInto(value2, tokens2);
  // The score is still 0 here, which marks a refused pair.
  if (!strategy_->Matches(*comparer_, tokens1, tokens2)) return result;
  const float q = edlib::QgramSimilarity(value1, value2, 2);
  // NaN has to be caught before the clamp, which would not bound it.
  if (std::isnan(q)) {
    result.score = 1;  // neither value has two characters
    return result;
  }
  const float percent = std::round(q * 100.0f);
  // The lower bound of 1 keeps an accepted pair apart from a refused one: a similarity of 0.003
  // rounds to 0 percent and becomes 1, while 0.376 gives 38.
  result.score = static_cast<Score>(std::clamp(percent, 1.0f, 100.0f));
  return result;
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const tokenizer::Provider& tokenizers,
                                    const comparer::Provider& comparers,
                                    const config::RefListProvider& ref_lists,
                                    const config::Attributes& attributes,
                                    const std::string& matcher_id) {
  // The attributes are read in a fixed order, so when several are wrong the first one in this
  // order decides the error.
  resolver::Resolver resolver = resolvers(attributes.String("resolverID"));
  const bool must_exist = attributes.BoolWithDefault("mustExist", true);

  const std::string strategy_name = attributes.String("strategy");
  auto strategy = MatcherStrategies().find(strategy_name);
  if (strategy == MatcherStrategies().end()) {
    throw Errorf("unknown token matcher strategy {}", strategy_name);
  }
  // The strategy reads its own settings, such as min or ratio, from the same attributes as the
  // matcher.
  std::shared_ptr<const MatcherStrategy> matcher_strategy = strategy->second(ref_lists, attributes);

  const std::string index_name = attributes.StringWithDefault("indexStrategy", "combinations");
  auto index_strategy = IndexStrategies().find(index_name);
  if (index_strategy == IndexStrategies().end()) {
    throw Errorf("unknown token index strategy {}", index_name);
  }
  std::shared_ptr<const IndexStrategy> index_strategy_built =
      index_strategy->second(ref_lists, attributes, matcher_id);

  std::shared_ptr<const tokenizer::Tokenizer> tokenizer =
      tokenizers(attributes.String("tokenizerID"));
  std::shared_ptr<const comparer::Comparer> comp = comparers(attributes.String("comparerID"));
  std::vector<comparer::Option> options = ComparerOptions(attributes);
  // Setup is filled by position, so this order must follow the declaration of its fields.
  return std::make_shared<Matcher>(Matcher::Setup{
      std::move(resolver), must_exist, std::move(tokenizer), std::move(comp),
      std::move(matcher_strategy), std::move(index_strategy_built), std::move(options)});
}

}  // namespace ozt::matcher::token

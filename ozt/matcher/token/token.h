// The "token" matcher: matches values token by token. Index splits the resolved value into tokens
// and lets an index strategy turn them into keys through the comparer, each key carrying the whole
// value text; Matches splits two stored value texts again, lets a matcher strategy decide through
// the comparer, and scores an accepted pair by the bigram similarity of the two whole texts
// (1 to 100).
//
// Built once while the engine is built and read-only afterwards; Index and Matches run on many
// tasks at once. Failures throw platform::errors::Error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/config/reflist.h"
#include "ozt/matcher/matcher.h"
#include "ozt/matcher/token/index_strategy.h"
#include "ozt/matcher/token/matcher_strategy.h"
#include "ozt/resolver/resolver.h"
#include "ozt/tokenizer/tokenizer.h"

namespace ozt::matcher::token {

class Matcher : public matcher::Matcher {
 public:
  struct Setup {
    resolver::Resolver resolver;
    bool must_exist = true;
    std::shared_ptr<const tokenizer::Tokenizer> tokenizer;
    std::shared_ptr<const comparer::Comparer> comparer;
    std::shared_ptr<const MatcherStrategy> strategy;
    std::shared_ptr<const IndexStrategy> index_strategy;
    std::vector<comparer::Option> comparer_options;  // Passed with every key request.
  };

  explicit Matcher(Setup setup);

  // No index when the strategy gives no key. A missing required value is the outcome, with the
  // resolver's message, and so is a required value without tokens ("tokenizer did not return
  // usable tokens"); an optional one is indexed as one empty token.
  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Reads the first part of each side. Equal values score 100 at once, unless the comparer must
  // be asked. Strategy errors are thrown; so is a side without parts.
  MatchResult Matches(matcher::Parts parts1, matcher::Parts parts2) const override;
  bool ReadsFirstPartOnly() const override { return true; }
  // The resolver's value, unless the comparer's keys read the context.
  std::optional<std::vector<std::string>> IndexInputs() const override;

 private:
  resolver::Resolver resolver_;
  bool must_exist_;
  std::shared_ptr<const tokenizer::Tokenizer> tokenizer_;
  std::shared_ptr<const comparer::Comparer> comparer_;
  std::shared_ptr<const MatcherStrategy> strategy_;
  std::shared_ptr<const IndexStrategy> index_strategy_;
  std::vector<comparer::Option> comparer_options_;
  bool compare_mandatory_;  // The comparer must be asked even for equal values.
};

// Attributes, in reading order: "resolverID", "mustExist" (default true), "strategy" (a name of
// MatcherStrategies, else "unknown token matcher strategy {}", then built), "indexStrategy"
// (default "combinations"; a name of IndexStrategies, else "unknown token index strategy {}",
// then built), "tokenizerID", "comparerID", "blockingStrategy" (a string gives the blocking
// option; anything else none), and for "variations": "variationsPhoneticAlgs" (default
// ["cologne"]; each a name of the phonetic registry, else "unknown phonetic algorithm {}"), the
// five variation limits and "variationMaxPluralSingular" (each optional, of its type); last
// "shingleSize" (optional; a value that is not a number sets nothing; negative is refused).
// matcher_id names the matcher in log lines.
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const tokenizer::Provider& tokenizers,
                                    const comparer::Provider& comparers,
                                    const config::RefListProvider& ref_lists,
                                    const config::Attributes& attributes,
                                    const std::string& matcher_id);

}  // namespace ozt::matcher::token

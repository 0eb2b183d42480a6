// The "probabilistic" matcher: scores a pair of inputs by the evidence of several features at once
// (a Fellegi-Sunter model). Each feature is one resolved value with comparers tried in order; the
// position of the first comparer that finds a match is the feature's agreement category, the
// number of comparers its no-match category. The prior weight and the weight of every feature's
// category add up to the log2 odds of a match; a probability at or above the threshold scores
// from 1 to 100.
//
// Candidates meet through blocking keys: the sorted digits and the Soundex code of selected
// values, combined row by row of a blocking matrix. Keys are stored: CreateBlockingKey and the
// matrix order must not change.
//
// Invariants: at least one feature; every feature has at least one and at most 255 comparers and
// exactly one weight more than comparers; every matrix position indexes the blocking resolvers,
// of which there are at most 256.
// The matcher is immutable; Index, Matches, FeatureRecord and Train may run on any number of tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozt/comparer/comparer.h"
#include "ozt/config/attributes.h"
#include "ozt/matcher/matcher.h"
#include "ozt/resolver/resolver.h"

namespace ozt::matcher::probabilistic {

struct Feature {
  resolver::Resolver Resolver;
  std::vector<std::shared_ptr<const comparer::Comparer>> Comparers;
  // Weights[i] for category i; the last entry is the no-match weight.
  std::vector<double> Weights;
};

// One row: positions into the blocking resolvers whose keys together form one blocking key.
using Row = std::vector<uint8_t>;
using BlockingMatrix = std::vector<Row>;

// A feature record: one input's feature values as texts, in feature order (the empty text for an
// absent value).
using FeatureValues = std::vector<std::string>;

struct TrainResult {
  double Prior = 0;
  std::vector<std::vector<double>> Weights;  // One list per feature, shaped like its "weights".
  int64_t Matches = 0;                       // Candidate pairs taken for matches at the end.
};

class Matcher : public matcher::Matcher {
 public:
  Matcher(double threshold, std::vector<Feature> features, double prior_weight,
          std::vector<resolver::Resolver> blocking_resolvers, BlockingMatrix blocking_matrix,
          int64_t initial_min_match);

  // One key per distinct row key that has at least one non-empty blocking key; no index when no
  // row has. Every key holds one value: the features' texts. The context is not used.
  IndexOutcome IndexOrAbsent(const platform::context::Context& ctx,
                             const resolver::Values& values) const override;
  // Consumes one part per feature on each side; fails with "invalid index values length, expected
  // at least {} values, but received {}" when a side has fewer. Comparer errors count as no match.
  MatchResult Matches(Parts parts1, Parts parts2) const override;

  FeatureValues FeatureRecord(const resolver::Values& values) const;

  // Estimates the prior weight and every category weight from feature records by iterative
  // re-estimation over the candidate pairs that blocking gives (at most ten passes). Reports no
  // errors: a matrix position beyond the feature records counts as an empty key; with fewer than
  // two records, or when an estimate takes no pair or every pair for a match (an infinite prior),
  // the last finite prior and weights are returned (at first the configured ones).
  TrainResult Train(const std::vector<FeatureValues>& records) const;

  const std::vector<Feature>& Features() const { return features_; }
  const std::vector<resolver::Resolver>& BlockingResolvers() const { return blocking_resolvers_; }
  const probabilistic::BlockingMatrix& Matrix() const { return blocking_matrix_; }

 private:
  // The category of feature i for two texts, as Matches rates it.
  uint8_t RateFeature(size_t i, const std::string& a, const std::string& b) const;

  double threshold_;               // The least probability that scores above 0.
  std::vector<Feature> features_;  // In configuration order.
  double prior_weight_;            // Prior log2 odds of a match.
  std::vector<resolver::Resolver> blocking_resolvers_;
  probabilistic::BlockingMatrix blocking_matrix_;
  int64_t initial_min_match_;  // Training: matching features that make a first-guess match.
};

// The blocking key of a text: empty for the empty text, otherwise its decimal digits in ascending
// order followed by the Soundex code of the diacritics-folded text.
std::string CreateBlockingKey(std::string_view text);

// Every subset of k of n positions, as rows in ascending order of their bit masks; empty when n is
// 64 or more. Throws when the matrix would have more than kMaxMatrixRows rows.
BlockingMatrix MatrixFromSize(uint8_t n, uint8_t k);
inline constexpr uint64_t kMaxMatrixRows = 10000;

// Attributes, in reading order: "threshold" (number), "prior" (number), "features" (list of
// objects, at least one: "expected at least one feature"; an entry's failure is "invalid feature
// #{}: {}"), "strategy" ("feature", "resolver" or "fixed"; else "unknown blocking strategy {}")
// with its own attributes, "initialMinMatch" (integer, default 2). A feature reads "resolverID",
// "comparerIDs" (at least one: "expected at least one comparer") and "weights" (one more than
// comparers).
std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const comparer::Provider& comparers,
                                    const config::Attributes& attributes);

}  // namespace ozt::matcher::probabilistic

/*
 * Decides whether two records describe the same thing by adding up log2 evidence per feature, and
 * learns that evidence from sample records. NewMatcher reads the attributes, builds the features
 * and lets a named strategy choose the blocking inputs and the matrix that combines them.
 * IndexOrAbsent turns one input into blocking keys that all carry its feature record; Matches
 * later takes two such records apart, feature by feature, and converts the summed weights to a
 * score. Train groups records by similar keys, guesses which pairs match, then alternates between
 * estimating weights and reassigning matches. Categories and matrix positions are 8-bit
 * throughout, which is why the builders limit their counts.
 */
#include "ozt/matcher/probabilistic/probabilistic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <unordered_set>

#include "phonetics/diacrit/diacrit.h"
#include "phonetics/phonetics.h"
#include "platform/concurrency/thread_pool.h"
#include "platform/errors/errors.h"

namespace ozt::matcher::probabilistic {
namespace {

using platform::errors::Error;
using platform::errors::Errorf;

constexpr size_t kMaxComparers = 255;  // categories are 8-bit, the last one is no-match
// Positions 0 to 255 fit a Row entry, so 256 inputs are the most a matrix can address.
constexpr size_t kMaxBlockingInputs = 256;
// Floor for estimated probabilities, which keeps log2(m / u) finite when a category does not occur
// on one side. With m = 1 and u at the floor the weight is about 33.2.
constexpr double kMinProbability = 1e-10;

// What a strategy hands to the matcher. Every position in matrix must be a valid index into
// inputs, because IndexOrAbsent looks keys up without a bounds check.
struct Blocking {
  std::vector<resolver::Resolver> inputs;
  BlockingMatrix matrix;
};

using BlockingStrategy = std::function<Blocking(
    const resolver::Provider&, const std::vector<Feature>&, const config::Attributes&)>;

// Subsets of k inputs; k and the input count are taken as 8-bit numbers, as categories and
// positions are.
BlockingMatrix SubsetsOf(size_t inputs, int64_t blocking_attributes) {
  // One stricter than the fixed strategy: here the count itself is cast to 8 bits, and 256 would
  // become 0.
  if (inputs >= kMaxBlockingInputs) {
    throw Errorf("too many blocking inputs {}, at most {}", inputs, kMaxBlockingInputs - 1);
  }
  const auto n = static_cast<uint8_t>(inputs);
  // Only the low 8 bits of the attribute count: 257 becomes 1, and -1 becomes 255, which the next
  // line cuts down to n.
  const auto k = static_cast<uint8_t>(static_cast<uint64_t>(blocking_attributes));
  return MatrixFromSize(n, std::min(k, n));
}

// Uses the features' own resolvers in feature order, so a matrix position is also a feature
// position. Train reads positions that way.
Blocking FeatureBlocking(const resolver::Provider& /*resolvers*/,
                         const std::vector<Feature>& features,
                         const config::Attributes& attributes) {
  const int64_t k = attributes.Int("blockingAttributes");
  Blocking blocking;
  for (const Feature& feature : features) blocking.inputs.push_back(feature.Resolver);
  blocking.matrix = SubsetsOf(blocking.inputs.size(), k);
  return blocking;
}

Blocking ResolverBlocking(const resolver::Provider& resolvers,
                          const std::vector<Feature>& /*features*/,
                          const config::Attributes& attributes) {
  const int64_t k = attributes.Int("blockingAttributes");
  Blocking blocking;
  for (const std::string& id : attributes.StringSlice("blockingResolverIDs")) {
    blocking.inputs.push_back(resolvers(id));
  }
  blocking.matrix = SubsetsOf(blocking.inputs.size(), k);
  return blocking;
}

// Takes the rows as configured instead of generating subsets. An ID used again keeps its first
// position, so rows (a, b) and (b, c) give inputs a, b, c and the matrix {0, 1}, {1, 2}.
Blocking FixedBlocking(const resolver::Provider& resolvers,
                       const std::vector<Feature>& /*features*/,
                       const config::Attributes& attributes) {
  Blocking blocking;
  std::map<std::string, uint8_t> positions;  // resolver ID -> position among the inputs
  for (const config::Attributes& entry : attributes.AttributesSlice("blockingMatrix")) {
    Row row;
    for (const std::string& id : entry.StringSlice("resolverIDs")) {
      auto it = positions.find(id);
      if (it == positions.end()) {
        // Checked before the push, so the new position is at most 255 and the cast below loses
        // nothing.
        if (blocking.inputs.size() == kMaxBlockingInputs) {
          throw Errorf("too many blocking inputs, at most {}", kMaxBlockingInputs);
        }
        blocking.inputs.push_back(resolvers(id));
        it = positions.emplace(id, static_cast<uint8_t>(blocking.inputs.size() - 1)).first;
      }
      row.push_back(it->second);
    }
    blocking.matrix.push_back(std::move(row));
  }
  return blocking;
}

// The map is built on the first call, and the language makes that initialisation safe across
// threads. The keys are the accepted values of the "strategy" attribute.
const std::map<std::string, BlockingStrategy>& BlockingStrategies() {
  static const std::map<std::string, BlockingStrategy> kStrategies = {
      {"feature", FeatureBlocking},
      {"resolver", ResolverBlocking},
      {"fixed", FixedBlocking},
  };
  return kStrategies;
}

Feature NewFeature(const resolver::Provider& resolvers, const comparer::Provider& comparers,
                   const config::Attributes& attributes) {
  Feature feature{resolvers(attributes.String("resolverID")), {}, {}};
  const std::vector<std::string> ids = attributes.StringSlice("comparerIDs");
  if (ids.empty()) throw Error("expected at least one comparer");
  // The comparer count doubles as the no-match category, so it has to fit 8 bits itself.
  if (ids.size() > kMaxComparers) {
    throw Errorf("too many comparers {}, at most {}", ids.size(), kMaxComparers);
  }
  for (const std::string& id : ids) feature.Comparers.push_back(comparers(id));
  feature.Weights = attributes.FloatSlice("weights");
  // Weights are indexed by category without a bounds check in Matches; this test is what makes the
  // no-match index valid.
  if (feature.Weights.size() != ids.size() + 1) {
    throw Errorf(
        "invalid number of weights, expecting exactly one weight per comparison ({}) plus one "
        "additional no match weight, but received {} weights",
        ids.size(), feature.Weights.size());
  }
  return feature;
}

// Written as 1 - 1 / (1 + odds) so that odds overflowing to infinity give 1; odds / (1 + odds)
// would give NaN. Log2 odds of 0 give 0.5 and of 3 give 8/9.
double MatchProbability(double log2_odds) { return 1 - 1 / (1 + std::exp2(log2_odds)); }

// log2 of the odds of a share; infinite for 0 and 1.
double LogOdds(double lambda) { return std::log2(lambda / (1 - lambda)); }

// The first comparer of the feature that scores the two texts above 0, or the no-match category.
// Errors count as no match.
uint8_t FirstMatch(const Feature& feature, const std::string& a, const std::string& b) {
  // Order matters: the first hit wins even if a later comparer would score higher, so stricter
  // comparers belong in front. The size of the score is ignored beyond being above 0.
  for (size_t c = 0; c < feature.Comparers.size(); ++c) {
    try {
      if (feature.Comparers[c]->Compare(a, b) > 0) return static_cast<uint8_t>(c);
    } catch (const Error&) {
      // A comparer that fails on a pair has not found a match.
    }
  }
  return static_cast<uint8_t>(feature.Comparers.size());
}

struct PairMatch {
  uint32_t a, b;  // positions of the two feature records, a < b
  bool matches = false;
  std::vector<uint8_t> category;  // one per feature
};

}  // namespace

// Sorting makes the order of digits irrelevant, so "1980" and "1890" both start with "0189". "Main
// Street 21" gives "12M523".
std::string CreateBlockingKey(std::string_view text) {
  if (text.empty()) return "";
  std::string key;
  for (char c : text) {
    if (c >= '0' && c <= '9') key += c;
  }
  std::sort(key.begin(), key.end());
  return key + phonetics::EncodeSoundex(phonetics::diacrit::Normalize(text));
}

BlockingMatrix MatrixFromSize(uint8_t n, uint8_t k) {
  BlockingMatrix matrix;
  if (n >= 64 || k > n) return matrix;
  if (k == 0) return BlockingMatrix{Row{}};
  // C(n, k), stopping once past the bound.
  uint64_t rows = 1;
  // After step i, rows equals C(n - k + i, i), so the division leaves no remainder. The values
  // grow with i, so passing the bound early proves the total is too large: for 40 taken 20 the
  // steps are 21, 231, 1771, 10626. Stopping there also keeps the product far from overflow.
  for (uint64_t i = 1; i <= k && rows <= kMaxMatrixRows; ++i) rows = rows * (n - k + i) / i;
  if (rows > kMaxMatrixRows) {
    throw Errorf("blocking matrix of {} inputs taken {} at a time has more than {} rows", n, k,
                 kMaxMatrixRows);
  }
  // The masks with k one bits in ascending order: each next one is the smallest larger mask
  // with as many bits set.
  const uint64_t end = uint64_t{1} << n;
  for (uint64_t mask = (uint64_t{1} << k) - 1; mask < end;) {
    Row row;
    // Clearing the lowest set bit each time lists the positions in ascending order: mask 0101
    // gives the row {0, 2}.
    for (uint64_t bits = mask; bits != 0; bits &= bits - 1) {
      row.push_back(static_cast<uint8_t>(std::countr_zero(bits)));
    }
    matrix.push_back(std::move(row));
    const uint64_t lowest = mask & (~mask + 1);
    const uint64_t ripple = mask + lowest;
    if (ripple == 0) break;  // past the top bit
    // The ripple moves the lowest run of ones up by one bit, and the rest of that run is put back
    // at the bottom. For mask 0110, lowest is 2, ripple is 1000, (1110 >> 2) / 2 is 1, and the
    // next mask is 1001.
    mask = (((ripple ^ mask) >> 2) / lowest) | ripple;
  }
  return matrix;
}

// Takes its arguments as they are. The limits on comparers, weights and positions are enforced by
// NewFeature and the blocking strategies, so a direct caller must keep them itself.
Matcher::Matcher(double threshold, std::vector<Feature> features, double prior_weight,
                 std::vector<resolver::Resolver> blocking_resolvers, BlockingMatrix blocking_matrix,
                 int64_t initial_min_match)
    : threshold_(threshold),
      features_(std::move(features)),
      prior_weight_(prior_weight),
      blocking_resolvers_(std::move(blocking_resolvers)),
      blocking_matrix_(std::move(blocking_matrix)),
      initial_min_match_(initial_min_match) {}

IndexOutcome Matcher::IndexOrAbsent(const platform::context::Context& /*ctx*/,
                                    const resolver::Values& values) const {
  // Computed once per blocking resolver, since several rows can use the same key.
  std::vector<std::string> keys;
  keys.reserve(blocking_resolvers_.size());
  for (const resolver::Resolver& r : blocking_resolvers_) {
    keys.push_back(CreateBlockingKey(r.ValueAsString(values, false)));
  }
  index::Index idx;
  for (const Row& row : blocking_matrix_) {
    std::string key;
    bool any = false;
    for (size_t j = 0; j < row.size(); ++j) {
      // The separator is written even next to an empty part, so a missing first value stays
      // visible: a row with only a city gives ":R500", not "R500".
      if (j > 0) key += ':';
      const std::string& part = keys[row[j]];
      key += index::EscapePart(part);
      any = any || !part.empty();
    }
    // A row whose parts are all empty is dropped; otherwise inputs that lack those values would
    // all meet under one key of bare separators. An empty row is dropped the same way.
    if (any) idx.AddNewRaw(index::Key(std::move(key)), {});
  }
  if (idx.empty()) return {};
  idx.AddValue(FeatureRecord(values));
  return {std::move(idx), std::nullopt};
}

// An empty text on either side is no evidence of agreement, so two empty texts get the no-match
// category although an equality comparer would accept them. Train calls FirstMatch directly and
// does not take this shortcut.
uint8_t Matcher::RateFeature(size_t i, const std::string& a, const std::string& b) const {
  const Feature& feature = features_[i];
  if (a.empty() || b.empty()) return static_cast<uint8_t>(feature.Comparers.size());
  return FirstMatch(feature, a, b);
}

MatchResult Matcher::Matches(Parts parts1, Parts parts2) const {
  const size_t n = features_.size();
  if (parts1.size() < n || parts2.size() < n) {
    throw Errorf("invalid index values length, expected at least {} values, but received {}", n,
                 std::min(parts1.size(), parts2.size()));
  }
  // Weights are log2 factors, so adding them multiplies the odds. A prior of -2 with weights 2, 4
  // and -1 gives 3, a probability of 8/9, which a threshold of 0.9 turns into score 0.
  double weight = prior_weight_;
  for (size_t i = 0; i < n; ++i)
    weight += features_[i].Weights[RateFeature(i, parts1[i], parts2[i])];
  const double p = MatchProbability(weight);
  // The remaining parts are set before the threshold test, so a pair that does not match still
  // passes them on.
  MatchResult result{0, parts1.subspan(n), parts2.subspan(n)};
  if (p < threshold_) return result;
  // At or above the threshold a pair never scores 0.
  result.score = static_cast<Score>(std::clamp(std::round(p * 100), 1.0, 100.0));
  return result;
}

// Keeps an entry for absent values too. Matches and Train pair entries with features by position,
// so skipping one would shift all that follow.
FeatureValues Matcher::FeatureRecord(const resolver::Values& values) const {
  FeatureValues record;
  record.reserve(features_.size());
  for (const Feature& feature : features_) {
    record.push_back(feature.Resolver.ValueAsString(values, false));
  }
  return record;
}

TrainResult Matcher::Train(const std::vector<FeatureValues>& records) const {
  const size_t features = features_.size();
  TrainResult result;
  // Starts from the configured prior and weights, so each early return below hands back a usable
  // result.
  result.Prior = prior_weight_;
  for (const Feature& feature : features_) result.Weights.push_back(feature.Weights);
  const uint64_t n = records.size();
  // With one record there are no pairs and total would be 0; with none, n - 1 would wrap around.
  if (n < 2) return result;
  const double total = static_cast<double>(n) * static_cast<double>(n - 1) / 2;

  // Buckets: record positions by bucket key. A matrix position names a feature position here;
  // one beyond a record (possible with resolver or fixed blocking) counts as an empty key.
  std::map<std::string, std::vector<uint32_t>> buckets;
  // Unlike IndexOrAbsent, a row counts only when all its keys are present. An empty row is
  // complete as well and puts every record into one bucket, which makes every pair a candidate.
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<std::string> keys;
    for (const std::string& text : records[i]) keys.push_back(CreateBlockingKey(text));
    for (const Row& row : blocking_matrix_) {
      std::string bucket;
      bool complete = true;
      for (uint8_t pos : row) {
        if (pos >= keys.size() || keys[pos].empty()) {
          complete = false;
          break;
        }
        bucket += keys[pos];
        bucket += ':';
      }
      if (complete) buckets[bucket].push_back(static_cast<uint32_t>(i));
    }
  }

  // Candidate pairs: every two records that share a bucket, once.
  uint64_t hint = 0;
  // An upper bound, because a pair can share several buckets; only a tenth of it is reserved.
  // Buckets are created by a push, so size() - 1 cannot wrap.
  for (const auto& [key, entries] : buckets) hint += entries.size() * (entries.size() - 1) / 2;
  std::vector<PairMatch> pairs;
  std::unordered_set<uint64_t> taken;
  pairs.reserve(hint / 10);
  taken.reserve(hint / 10);
  for (const auto& [key, entries] : buckets) {
    for (size_t x = 0; x < entries.size(); ++x) {
      for (size_t y = x + 1; y < entries.size(); ++y) {
        const uint32_t a = entries[x];
        const uint32_t b = entries[y];
        // One record can enter a bucket twice when two rows produce the same text, for example
        // equal name and city with rows {0} and {1}.
        if (a == b) continue;
        // Records were added in ascending order, so a < b here and the packed number identifies
        // the pair whichever bucket it comes from.
        if (!taken.insert((uint64_t{a} << 32) | b).second) continue;
        pairs.push_back(PairMatch{a, b, false, {}});
      }
    }
  }
  // Pairs without a shared bucket are only counted, not compared: 6 records have 15 pairs, so 6
  // candidates leave 9.
  const double definite_non_matches = total - static_cast<double>(pairs.size());

  // Prior matches, in parallel: each task writes only its own pairs.
  auto text_of = [&](uint32_t record, size_t feature) -> const std::string& {
    static const std::string kEmpty;
    return feature < records[record].size() ? records[record][feature] : kEmpty;
  };
  auto rate = [&](size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
      PairMatch& pair = pairs[p];
      // Categories are computed once here and reused in every pass below, where only the matches
      // flags change.
      pair.category.resize(features);
      int64_t agreeing = 0;
      for (size_t f = 0; f < features; ++f) {
        pair.category[f] = FirstMatch(features_[f], text_of(pair.a, f), text_of(pair.b, f));
        if (pair.category[f] < features_[f].Comparers.size()) ++agreeing;
      }
      pair.matches = agreeing >= initial_min_match_;
    }
  };
  if (!pairs.empty()) {
    const auto cpus = static_cast<size_t>(std::thread::hardware_concurrency());
    // Leaves some processors free: 10 give 9 - 1 = 8 workers. The lower limit of 2 leaves at least
    // one worker even when hardware_concurrency reports 0, so the division below is valid.
    const size_t workers = std::max<size_t>(2, static_cast<size_t>(cpus * 0.9)) - 1;
    size_t chunk = pairs.size() / workers;
    // With fewer pairs than workers the chunk would be 0 and the loop below would not advance; all
    // pairs then go into one task.
    if (chunk == 0) chunk = pairs.size();
    std::vector<std::function<void()>> tasks;
    for (size_t start = 0; start < pairs.size(); start += chunk) {
      const size_t end = std::min(start + chunk, pairs.size());
      // start and end are copied because they change or go out of scope before the task runs; rate
      // outlives the pool and is shared.
      tasks.push_back([&rate, start, end] { rate(start, end); });
    }
    platform::concurrency::ThreadPool pool(workers);
    // Everything below reads the pairs without a lock, so all tasks must have finished by the end
    // of this block.
    pool.RunAll(std::move(tasks));
  }

  auto count_matches = [&] {
    return static_cast<int64_t>(
        std::count_if(pairs.begin(), pairs.end(), [](const PairMatch& p) { return p.matches; }));
  };
  result.Matches = count_matches();
  // No pair or every pair taken for a match makes the prior infinite: nothing to estimate from.
  if (result.Matches == 0 || static_cast<double>(result.Matches) == total) return result;
  double prior = LogOdds(static_cast<double>(result.Matches) / total);

  // Each pass derives weights from the current match flags, then sets the flags anew from those
  // weights and the prior. Ten passes bound the work if the count keeps changing.
  for (int pass = 0; pass < 10; ++pass) {
    // m- and u-probabilities of every category; definite non-matches are no-match pairs.
    const double matched = static_cast<double>(result.Matches);
    // Non-matches include the pairs that blocking ruled out: 6 candidates with 4 matches and 9
    // ruled out give 2 + 9 = 11.
    const double unmatched = static_cast<double>(pairs.size()) - matched + definite_non_matches;
    std::vector<std::vector<double>> weights;
    for (size_t f = 0; f < features; ++f) {
      const size_t categories = features_[f].Comparers.size() + 1;
      std::vector<double> in_matches(categories, 0);
      std::vector<double> in_non_matches(categories, 0);
      in_non_matches[categories - 1] = definite_non_matches;
      for (const PairMatch& pair : pairs) {
        (pair.matches ? in_matches : in_non_matches)[pair.category[f]] += 1;
      }
      std::vector<double> w(categories);
      for (size_t c = 0; c < categories; ++c) {
        const double m =
            matched == 0 ? kMinProbability : std::max(in_matches[c] / matched, kMinProbability);
        const double u = unmatched == 0 ? kMinProbability
                                        : std::max(in_non_matches[c] / unmatched, kMinProbability);
        // Positive when the category is more common among matches. Seen in 2 of 4 matches and 2 of
        // 11 non-matches, it gets log2(0.5 / 0.1818), about 1.46.
        w[c] = std::log2(m / u);
      }
      weights.push_back(std::move(w));
    }

    for (PairMatch& pair : pairs) {
      double sum = prior;
      for (size_t f = 0; f < features; ++f) sum += weights[f][pair.category[f]];
      // This cut-off is fixed and independent of threshold_: a pair needs log2 odds of about 6.63
      // to count as a match for the next estimate.
      pair.matches = MatchProbability(sum) >= 0.99;
    }
    const int64_t now = count_matches();
    // The next prior would be infinite, so the finite one used in this pass is returned with this
    // pass's weights. Matches still reports the new count, which can be 0.
    if (now == 0 || static_cast<double>(now) == total) {
      result.Prior = prior;
      result.Weights = std::move(weights);
      result.Matches = now;
      return result;
    }
    const double next = LogOdds(static_cast<double>(now) / total);
    result.Weights = std::move(weights);
    result.Matches = now;
    result.Prior = next;
    // The prior depends only on the number of matches, so this stops as soon as that number
    // repeats.
    if (std::abs(prior - next) < 1e-10) break;
    prior = next;
  }
  return result;
}

std::shared_ptr<Matcher> NewMatcher(const resolver::Provider& resolvers,
                                    const comparer::Provider& comparers,
                                    const config::Attributes& attributes) {
  const double threshold = attributes.Float("threshold");
  const double prior = attributes.Float("prior");
  const std::vector<config::Attributes> entries = attributes.AttributesSlice("features");
  if (entries.empty()) throw Error("expected at least one feature");
  std::vector<Feature> features;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The wrapper adds the zero-based position of the entry, so the second feature is reported as
    // #1.
    try {
      features.push_back(NewFeature(resolvers, comparers, entries[i]));
    } catch (const Error& e) {
      throw platform::errors::Wrapf(e, "invalid feature #{}: {}", i, e.Text());
    }
  }
  const std::string strategy = attributes.String("strategy");
  auto it = BlockingStrategies().find(strategy);
  if (it == BlockingStrategies().end()) throw Errorf("unknown blocking strategy {}", strategy);
  // Must run before features is moved into the matcher, because the "feature" strategy copies
  // resolvers out of it.
  Blocking blocking = it->second(resolvers, features, attributes);
  const int64_t initial_min_match = attributes.IntWithDefault("initialMinMatch", 2);
  return std::make_shared<Matcher>(threshold, std::move(features), prior,
                                   std::move(blocking.inputs), std::move(blocking.matrix),
                                   initial_min_match);
}

}  // namespace ozt::matcher::probabilistic

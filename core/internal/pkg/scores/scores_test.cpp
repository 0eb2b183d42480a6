/*
 * Pins the scorers to values worked out by hand. The value scorers run through one table behind
 * the Scorer interface, the weighted average is fed scorers with fixed results so that only the
 * weighting is under test, and the hit scorer gets rows that carry just the fields it reads.
 * Together the cases cover the ordinary formulas and the edges where a division by zero or a NaN
 * could arise.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/internal/pkg/scores/entity_scorer.h"
#include "core/internal/pkg/scores/hit_scorer.h"
#include "core/internal/pkg/scores/scorer.h"
#include "core/internal/pkg/scores/weighted_average.h"
#include "platform/errors/errors.h"

namespace core::scores {
namespace {

using std::chrono::days;

DateScorer::Instant Date(int year, unsigned month, unsigned day) {
  // Midnight UTC of that day, which converts implicitly to the finer nanosecond instant the scorer
  // stores.
  return std::chrono::sys_days{std::chrono::year{year} / month / day};
}

// A scorer with a fixed score.
class Fixed final : public Scorer {
 public:
  // Lets the weighted average be checked without depending on how a real scorer reaches its
  // result.
  explicit Fixed(double score) : score_(score) {}
  double Score() const override { return score_; }

 private:
  double score_;
};

// The scorer type cannot be deduced and is named by the caller, while the value type follows from
// the vector. The shared base pointer lets scorers of different types sit in one table.
template <typename S, typename V>
std::shared_ptr<const Scorer> Of(std::vector<V> values) {
  return std::make_shared<const S>(std::move(values));
}

TEST(ScoresTest, ValueScorers) {
  struct Case {
    std::string name;
    std::shared_ptr<const Scorer> scorer;
    double want;
  };
  using Texts = std::vector<std::string>;
  using Dates = std::vector<DateScorer::Instant>;
  using Numbers = std::vector<double>;
  const auto jan1 = Date(2020, 1, 1);
  // In the 800-day case each date occurs once, so the earlier one becomes the mode: similarity 5/8
  // times 0.8 gives 0.5, and the closeness is cut off at 0. With one day between them, the
  // similarities 1 and 7/8 average to 0.9375, which gives 0.75 plus the full 0.2. The numbers -1
  // and 1 have mean 0 but some spread, hence 0.
  const std::vector<Case> cases = {
      {"fewer than two texts", Of<TextScorer>(Texts{"abc"}), 1},
      {"two equal texts of three letters", Of<TextScorer>(Texts{"abc", "abc"}), 1},
      {"two equal one-letter texts", Of<TextScorer>(Texts{"a", "a"}), 0},
      {"two different one-letter texts", Of<TextScorer>(Texts{"a", "b"}), 0},
      // Mode "abcd" (twice); the other "abce" shares two of three bigrams: cosine 2/3.
      {"texts against their mode", Of<TextScorer>(Texts{"abcd", "abcd", "abce"}),
       (1 + 2.0 / 3) / 2},
      // A one-character text of two bytes has no bigram: its similarity is no number and counts
      // as 0 instead of making the whole score NaN.
      {"one non-ASCII character", Of<TextScorer>(Texts{"abc", "abc", "é"}), 0.5},
      {"only non-ASCII characters", Of<TextScorer>(Texts{"é", "é"}), 0},
      {"fewer than two dates", Of<DateScorer>(Dates{jan1}), 1},
      {"dates one day apart", Of<DateScorer>(Dates{jan1, jan1, Date(2020, 1, 2)}), 0.95},
      // 20200101 against 20220311: three of eight digits differ, and 800 days give no closeness.
      {"dates 800 days apart", Of<DateScorer>(Dates{jan1, jan1 + days(800)}), 0.8 * (1 - 3.0 / 8)},
      {"the time of day does not count",
       Of<DateScorer>(Dates{jan1 + std::chrono::hours(1), jan1 + std::chrono::hours(23)}), 1},
      {"no number", Of<NumericScorer>(Numbers{}), 1},
      {"numbers 5 and 15", Of<NumericScorer>(Numbers{5, 15}), 0.5},
      {"numbers -1 and 1", Of<NumericScorer>(Numbers{-1, 1}), 0},
      {"numbers 0 and 0", Of<NumericScorer>(Numbers{0, 0}), 1},
      {"negative mean is not clamped", Of<NumericScorer>(Numbers{-5, -15}), 1.5},
  };
  for (const Case& c : cases) {
    const double got = c.scorer->Score();
    // Checked apart from the value, so that a failure says outright that the score was no number.
    EXPECT_FALSE(std::isnan(got)) << c.name;
    EXPECT_NEAR(got, c.want, 1e-6) << c.name;
  }
}

TEST(ScoresTest, EntityScore) {
  plugin_api::Entity lonely;
  // Without edges the scorer returns before it looks at duplicates, so these two must not matter.
  lonely.Duplicates = {{"g:a:0", {"b", "c"}}};
  EXPECT_EQ(NewEntity(lonely).Score(), 1) << "no edges, whatever the duplicates";

  plugin_api::Entity linked;
  // The last field of an edge is its score out of 100, so these edges add 1 and 0.5. The two
  // duplicates below add 1 each, which makes 3.5 over 4 links, or 0.875.
  linked.Edges = {"a:0:b:0:R1:100", "b:0:c:2:R2:50"};
  linked.Duplicates = {{"g:a:0", {"d", "e"}}};
  EXPECT_DOUBLE_EQ(NewEntity(linked).Score(), (1 + 0.5 + 2) / (2 + 2));

  plugin_api::Entity three_field;
  // The short form carries no score and counts as 100. Paired with an edge of score 0 it gives
  // 0.5, which tells it apart from an unreadable edge, as that would bring the mean to 0.
  three_field.Edges = {"a:b:R1", "a:0:b:0:R1:0"};
  EXPECT_DOUBLE_EQ(NewEntity(three_field).Score(), 0.5) << "the three-field form scores 100";
}

TEST(ScoresTest, WeightedAverage) {
  auto one = std::make_shared<Fixed>(1);
  auto half = std::make_shared<Fixed>(0.5);
  // The weighted sum is divided by the sum of the weights: (1 x 1 + 3 x 0.5) / (1 + 3) = 0.625.
  EXPECT_DOUBLE_EQ(NewWeightedAverage({{"a", one}, {"b", half}}, {{"a", 1}, {"b", 3}}).Score(),
                   0.625);
  // A weight of 0 is accepted, but the weights then sum to 0, and the result has to be 0 and not a
  // NaN.
  EXPECT_DOUBLE_EQ(NewWeightedAverage({{"a", one}}, {{"a", 0}}).Score(), 0) << "no weight above 0";
  EXPECT_DOUBLE_EQ(NewWeightedAverage({{"a", one}, {"b", half}}, {{"a", 1}}).Score(), 1)
      << "a scorer without weight takes no part";

  struct Case {
    std::map<std::string, double> weights;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{{{"a", -1}}, "weight must be 0.0 or above (a)"},
                                         {{{"x", 1}}, "missing score (x)"}}) {
    try {
      // Both mistakes must already surface when the average is built, so Score is not called here.
      NewWeightedAverage({{"a", one}}, c.weights);
      // Reached only when nothing was thrown; without it, a missing error would let the test pass.
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const platform::errors::Error& err) {
      EXPECT_EQ(err.Text(), c.error);
    }
  }
}

model::EntityEntry EntityRow(std::string id, int64_t record_count) {
  model::EntityEntry entry;
  entry.ID = std::move(id);
  entry.RecordCount = record_count;
  return entry;
}

model::RecordEntry RecordRow(std::string id, std::string location) {
  model::RecordEntry entry;
  entry.ID = std::move(id);
  // The location is the ID of the entity that holds the record, and the hit scorer counts its rows
  // by it. The record's own ID plays no part in the score.
  entry.Location = std::move(location);
  return entry;
}

TEST(ScoresTest, HitScore) {
  // E holds 4 of the 8 hit records and 10 records; the most hits in one entity is 4 and the
  // largest entity has 20 records.
  std::vector<model::EntityEntry> entities = {EntityRow("E", 10), EntityRow("F", 20),
                                              EntityRow("G", 0)};
  std::vector<model::RecordEntry> hits;
  for (int i = 0; i < 4; ++i) hits.push_back(RecordRow("e" + std::to_string(i), "E"));
  for (int i = 0; i < 3; ++i) hits.push_back(RecordRow("f" + std::to_string(i), "F"));
  hits.push_back(RecordRow("g", "G"));
  const HitScorer scorer = NewHitScorer(entities, hits);
  EXPECT_NEAR(scorer.Score("E"), 0.65 + 0.125 + 0.02, 1e-12);
  EXPECT_NEAR(scorer.Score("F"), 0.65 * 3 / 4 + 0.25 + 0.1 * 3 / 20, 1e-12);
  // G has a hit, but its record count of 0 is enough to make the whole score 0.
  EXPECT_EQ(scorer.Score("G"), 0) << "no record count";
  EXPECT_EQ(scorer.Score("H"), 0) << "not loaded";

  // The maximum counts hits in entities that are not loaded too (an ignored entity).
  for (int i = 1; i <= 8; ++i) hits.push_back(RecordRow("x" + std::to_string(i), "X"));
  // X now has 8 hits and no entity row, so H rises from 4 to 8 and E's first term halves to 0.325,
  // while R stays 20. A new scorer is needed, as the counts are taken when it is built.
  EXPECT_NEAR(NewHitScorer(entities, hits).Score("E"), 0.65 * 4 / 8 + 0.125 + 0.02, 1e-12);
}

}  // namespace
}  // namespace core::scores

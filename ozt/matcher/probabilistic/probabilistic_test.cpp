#include "ozt/matcher/probabilistic/probabilistic.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::matcher::probabilistic {
namespace {

using platform::errors::Error;
using Json = platform::json::Json;
using Strings = std::map<std::string, std::vector<std::string>>;

using platform::errors::ErrorOf;

// Comparers by behaviour: "exact" scores equal tokens 100, "initial" scores 80 when the first
// letters agree, "failing" always throws.
class FakeComparer : public comparer::Comparer {
 public:
  explicit FakeComparer(std::string kind) : kind_(std::move(kind)) {}
  uint8_t Compare(const std::string& a, const std::string& b) const override {
    if (kind_ == "failing") throw Error("comparer failed");
    if (kind_ == "exact") return a == b ? 100 : 0;
    return !a.empty() && !b.empty() && a[0] == b[0] ? 80 : 0;
  }
  std::vector<index::Key> Index(const platform::context::Context&, const std::string&,
                                const std::vector<comparer::Option>&) const override {
    return {};
  }

 private:
  std::string kind_;
};

comparer::Provider Comparers() {
  return [](const std::string& id) -> std::shared_ptr<const comparer::Comparer> {
    if (id != "exact" && id != "initial" && id != "failing") {
      throw platform::errors::Errorf("invalid comparer {}", id);
    }
    return std::make_shared<FakeComparer>(id);
  };
}

resolver::Provider Resolvers() {
  return [](const std::string& id) {
    if (id == "unknown") throw platform::errors::Errorf("invalid resolver {}", id);
    return resolver::Resolver(id, nullptr, "");
  };
}

std::shared_ptr<Matcher> Build(const Json& attributes) {
  return NewMatcher(Resolvers(), Comparers(), config::Attributes(attributes));
}

Json FeatureJson(const std::string& resolver, std::vector<std::string> comparers,
                 std::vector<double> weights) {
  return {{"resolverID", resolver}, {"comparerIDs", comparers}, {"weights", weights}};
}

// Three features, blocking on every single feature.
Json ThreeFeatures() {
  return {{"threshold", 0.9},
          {"prior", -2},
          {"features",
           {FeatureJson("name", {"exact", "initial"}, {5, 2, -3}),
            FeatureJson("city", {"exact"}, {4, -2}), FeatureJson("year", {"exact"}, {3, -1})}},
          {"strategy", "feature"},
          {"blockingAttributes", 1}};
}

TEST(ProbabilisticTest, MatrixFromSize) {
  using Matrix = BlockingMatrix;
  EXPECT_EQ(MatrixFromSize(3, 2), (Matrix{{0, 1}, {0, 2}, {1, 2}}));
  EXPECT_EQ(MatrixFromSize(3, 3), (Matrix{{0, 1, 2}}));
  EXPECT_EQ(MatrixFromSize(3, 0), (Matrix{{}}));
  EXPECT_EQ(MatrixFromSize(4, 1), (Matrix{{0}, {1}, {2}, {3}}));
  EXPECT_EQ(MatrixFromSize(4, 3), (Matrix{{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}));
  EXPECT_EQ(MatrixFromSize(63, 63).size(), 1u);
  EXPECT_EQ(MatrixFromSize(63, 62).size(), 63u);
  EXPECT_TRUE(MatrixFromSize(64, 1).empty());
  EXPECT_TRUE(MatrixFromSize(255, 2).empty());
  // Walking all masks of many inputs would never end; a matrix this size is refused instead.
  EXPECT_EQ(ErrorOf([] { MatrixFromSize(40, 20); }),
            "blocking matrix of 40 inputs taken 20 at a time has more than 10000 rows");
}

TEST(ProbabilisticTest, BlockingStrategies) {
  Json attributes = ThreeFeatures();
  struct Case {
    Json blocking_attributes;
    BlockingMatrix matrix;
  };
  const Case cases[] = {
      {2, {{0, 1}, {0, 2}, {1, 2}}}, {5, {{0, 1, 2}}},       {0, {{}}},
      {"1", {{0}, {1}, {2}}},        {257, {{0}, {1}, {2}}},  // taken as an 8-bit number
  };
  for (const Case& c : cases) {
    attributes["blockingAttributes"] = c.blocking_attributes;
    auto m = Build(attributes);
    EXPECT_EQ(m->Matrix(), c.matrix) << c.blocking_attributes;
    ASSERT_EQ(m->BlockingResolvers().size(), 3u);
    EXPECT_EQ(m->BlockingResolvers()[2].ID(), "year");
  }

  attributes["strategy"] = "resolver";
  attributes["blockingResolverIDs"] = {"zip", "street"};
  auto by_resolver = Build(attributes);
  EXPECT_EQ(by_resolver->Matrix(), (BlockingMatrix{{0}, {1}}));
  EXPECT_EQ(by_resolver->BlockingResolvers()[1].ID(), "street");

  attributes["strategy"] = "fixed";
  attributes["blockingMatrix"] = {{{"resolverIDs", {"a", "b"}}}, {{"resolverIDs", {"b", "c"}}}};
  auto fixed = Build(attributes);
  EXPECT_EQ(fixed->Matrix(), (BlockingMatrix{{0, 1}, {1, 2}}));
  std::vector<std::string> ids;
  for (const auto& r : fixed->BlockingResolvers()) ids.push_back(r.ID());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  // 64 to 255 features give an empty matrix, so the matcher never yields an index.
  Json many = ThreeFeatures();
  many["features"] = Json::array();
  for (int i = 0; i < 64; ++i) many["features"].push_back(FeatureJson("f", {"exact"}, {1, -1}));
  auto wide = Build(many);
  EXPECT_TRUE(wide->Matrix().empty());
  EXPECT_FALSE(wide->Index(platform::context::Context::Background(), {{"f", "x"}}).has_value());
}

TEST(ProbabilisticTest, ConstructionErrors) {
  struct Case {
    std::function<void(Json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {[](Json& a) { a.erase("threshold"); }, "value for attribute key threshold does not exist"},
      {[](Json& a) { a["prior"] = "high"; }, "invalid number \"high\": invalid syntax"},
      {[](Json& a) { a["features"] = Json::array(); }, "expected at least one feature"},
      {[](Json& a) { a["features"][1]["comparerIDs"] = Json::array(); },
       "invalid feature #1: expected at least one comparer"},
      {[](Json& a) { a["features"][0]["resolverID"] = "unknown"; },
       "invalid feature #0: invalid resolver unknown"},
      {[](Json& a) {
         a["features"][2]["comparerIDs"] = {"exact", "nope"};
       },
       "invalid feature #2: invalid comparer nope"},
      {[](Json& a) {
         a["features"][0]["weights"] = {1, 2};
       },
       "invalid feature #0: invalid number of weights, expecting exactly one weight per "
       "comparison (2) plus one additional no match weight, but received 2 weights"},
      {[](Json& a) {
         a["features"][0]["weights"] = {1, 2, 3, 4};
       },
       "invalid feature #0: invalid number of weights, expecting exactly one weight per "
       "comparison (2) plus one additional no match weight, but received 4 weights"},
      {[](Json& a) { a["strategy"] = "canopy"; }, "unknown blocking strategy canopy"},
      {[](Json& a) { a.erase("blockingAttributes"); },
       "value for attribute key blockingAttributes does not exist"},
      {[](Json& a) {
         a["strategy"] = "resolver";
         a["blockingResolverIDs"] = {"zip", "unknown"};
       },
       "invalid resolver unknown"},
      {[](Json& a) {
         a["strategy"] = "fixed";
         a["blockingMatrix"] = {{{"resolverIDs", {"a"}}}, {{"ids", {"b"}}}};
       },
       "value for attribute key resolverIDs does not exist"},
      {[](Json& a) { a["initialMinMatch"] = true; },
       "invalid type bool for attribute key initialMinMatch"},
      {[](Json& a) {
         a["features"] = Json::array();
         for (int i = 0; i < 256; ++i)
           a["features"].push_back(FeatureJson("f", {"exact"}, {1, -1}));
       },
       "too many blocking inputs 256, at most 255"},
  };
  for (const Case& c : cases) {
    Json attributes = ThreeFeatures();
    c.change(attributes);
    EXPECT_EQ(ErrorOf([&] { Build(attributes); }), c.error);
  }
}

TEST(ProbabilisticTest, BlockingKeys) {
  EXPECT_EQ(CreateBlockingKey(""), "");
  EXPECT_EQ(CreateBlockingKey("Main Street 21"), "12M523");
  EXPECT_EQ(CreateBlockingKey("\u00c9mile"), "E540");  // folded before the code is taken
  EXPECT_EQ(CreateBlockingKey("M\u00fcller 7b"), "7M461");
  EXPECT_EQ(CreateBlockingKey("1980"), "01891000");
}

TEST(ProbabilisticTest, Index) {
  Json attributes = ThreeFeatures();
  attributes["blockingAttributes"] = 2;
  auto m = Build(attributes);
  const auto ctx = platform::context::Context::Background();
  // Rows (name, city), (name, year), (city, year); the values are the plain feature texts.
  EXPECT_EQ(m->Index(ctx, {{"city", "Rome"}, {"year", "1980"}})->AsStrings(),
            (Strings{{":R500", {":Rome:1980"}},
                     {":01891000", {":Rome:1980"}},
                     {"R500:01891000", {":Rome:1980"}}}));
  // Equal row keys give one key; colons inside values are escaped.
  EXPECT_EQ(m->Index(ctx, {{"name", "a:b"}})->AsStrings(), (Strings{{"A100:", {"a\\:b::"}}}));
  EXPECT_FALSE(m->Index(ctx, {}).has_value());
  attributes["blockingAttributes"] = 0;
  EXPECT_FALSE(Build(attributes)->Index(ctx, {{"name", "x"}}).has_value());
}

TEST(ProbabilisticTest, Matches) {
  auto m = Build(ThreeFeatures());
  struct Case {
    std::vector<std::string> a, b;
    double weight;  // prior -2 plus the weights of the categories
  };
  const Case cases[] = {
      {{"anna", "rome", "1980"}, {"anna", "rome", "1980"}, -2 + 5 + 4 + 3},
      {{"anna", "rome", "1980"}, {"alba", "rome", "1981"}, -2 + 2 + 4 - 1},
      {{"anna", "rome", "1980"}, {"bob", "oslo", "1981"}, -2 - 3 - 2 - 1},
      // An empty value takes the no-match weight whatever the comparers say.
      {{"", "rome", "1980"}, {"", "rome", "1980"}, -2 - 3 + 4 + 3},
  };
  for (const Case& c : cases) {
    const double p = 1 - 1 / (1 + std::exp2(c.weight));
    const Score want = p < 0.9 ? 0 : static_cast<Score>(std::round(p * 100));
    EXPECT_EQ(m->Matches(c.a, c.b).score, want) << c.weight;
  }

  // Thresholds: a probability equal to it scores; one that rounds to 0 scores 1; 0.996 is 100.
  struct Edge {
    double threshold, weight;
    Score score;
  };
  const Edge edges[] = {
      {0.5, 0, 50}, {0.5000001, 0, 0}, {0.0009, -10, 1}, {0.99, std::log2(249), 100}};
  for (const Edge& e : edges) {
    Json attributes = ThreeFeatures();
    attributes["threshold"] = e.threshold;
    attributes["prior"] = e.weight;
    attributes["features"] = {FeatureJson("name", {"exact"}, {0, 0})};
    std::vector<std::string> a = {"x", "next", "more"};
    std::vector<std::string> b = {"y", "other"};
    MatchResult result = Build(attributes)->Matches(a, b);
    EXPECT_EQ(result.score, e.score) << e.threshold;
    // Extra parts go on to the next matcher of the rule.
    EXPECT_EQ(std::vector<std::string>(result.rest1.begin(), result.rest1.end()),
              (std::vector<std::string>{"next", "more"}));
    EXPECT_EQ(std::vector<std::string>(result.rest2.begin(), result.rest2.end()),
              std::vector<std::string>{"other"});
  }

  // A failing comparer counts as no match and the next one is asked.
  Json failing = ThreeFeatures();
  failing["threshold"] = 0;
  failing["prior"] = 0;
  failing["features"] = {FeatureJson("name", {"failing", "exact"}, {10, -3, -20})};
  std::vector<std::string> same = {"x"};
  EXPECT_EQ(Build(failing)->Matches(same, same).score,
            static_cast<Score>(std::round(100 * (1 - 1 / (1 + std::exp2(-3))))));

  std::vector<std::string> two = {"a", "b"};
  std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(ErrorOf([&] { m->Matches(three, two); }),
            "invalid index values length, expected at least 3 values, but received 2");
}

TEST(ProbabilisticTest, FeatureRecord) {
  auto m = Build(ThreeFeatures());
  EXPECT_EQ(m->FeatureRecord({{"name", "Anna"}, {"year", 1980.0}}),
            (FeatureValues{"Anna", "", "1980"}));
}

// Six records, three features with one exact comparer each, blocking on every single feature.
// Buckets: names {0,1,2} {3,4}, cities {0,1,2} {3,4}, years {0,1} {2,3,4}; the candidate pairs are
// (0,1) (0,2) (1,2) (3,4) (2,3) (2,4), of 15 pairs in all, so 9 pairs are definite non-matches.
TEST(ProbabilisticTest, TrainReproducesHandComputedWeights) {
  Json attributes = ThreeFeatures();
  attributes["features"] = {FeatureJson("name", {"exact"}, {0, 0}),
                            FeatureJson("city", {"exact"}, {0, 0}),
                            FeatureJson("year", {"exact"}, {0, 0})};
  auto m = Build(attributes);
  const std::vector<FeatureValues> records = {
      {"anna", "rome", "1980"}, {"anna", "rome", "1980"}, {"anna", "rome", "1975"},
      {"bob", "paris", "1975"}, {"bob", "paris", "1975"}, {"carl", "oslo", "1990"},
  };
  TrainResult result = m->Train(records);

  // First guess (two agreeing features): (0,1) (0,2) (1,2) (3,4) match, so lambda = 4/15.
  // m-probabilities among the 4 matches, u among the 2 other candidates and the 9 definite
  // non-matches (which are all no-match):
  //   name and city: agree m = 4/4, u = 0/11 -> 1e-10; differ m = 0 -> 1e-10, u = 11/11.
  //   year: agree m = 2/4, u = 2/11; differ m = 2/4, u = 9/11.
  // With these weights the same four pairs stay matches, so the prior stays log2(4/11) and the
  // estimate ends after one pass.
  const double floor = 1e-10;
  const std::vector<std::vector<double>> want = {
      {std::log2(1 / floor), std::log2(floor / 1)},
      {std::log2(1 / floor), std::log2(floor / 1)},
      {std::log2(0.5 / (2.0 / 11)), std::log2(0.5 / (9.0 / 11))},
  };
  EXPECT_NEAR(result.Prior, std::log2((4.0 / 15) / (11.0 / 15)), 1e-12);
  EXPECT_EQ(result.Matches, 4);
  ASSERT_EQ(result.Weights.size(), want.size());
  for (size_t f = 0; f < want.size(); ++f) {
    ASSERT_EQ(result.Weights[f].size(), want[f].size());
    for (size_t c = 0; c < want[f].size(); ++c) {
      EXPECT_NEAR(result.Weights[f][c], want[f][c], 1e-9) << f << " " << c;
    }
  }
}

TEST(ProbabilisticTest, TrainWithoutAFiniteEstimate) {
  Json attributes = ThreeFeatures();
  attributes["features"] = {FeatureJson("name", {"exact"}, {1, -1}),
                            FeatureJson("city", {"exact"}, {2, -2})};
  auto m = Build(attributes);
  const std::vector<std::vector<double>> configured = {{1, -1}, {2, -2}};

  // Fewer than two records: the configuration is returned.
  for (const auto& records :
       {std::vector<FeatureValues>{}, std::vector<FeatureValues>{{"a", "b"}}}) {
    TrainResult result = m->Train(records);
    EXPECT_EQ(result.Prior, -2);
    EXPECT_EQ(result.Weights, configured);
    EXPECT_EQ(result.Matches, 0);
  }

  // One first-guess match of 10 pairs: lambda = 1/10. After the first pass the pair falls below
  // 0.99 (prior log2(1/9) + log2(4.5) + log2(9) = log2(4.5)), so no pair is left and the prior of
  // that pass is kept with its weights.
  const std::vector<FeatureValues> records = {
      {"anna", "rome"}, {"anna", "rome"}, {"anna", "paris"}, {"bob", "paris"}, {"carl", "oslo"}};
  TrainResult result = m->Train(records);
  EXPECT_NEAR(result.Prior, std::log2(1.0 / 9), 1e-12);
  EXPECT_EQ(result.Matches, 0);
  ASSERT_EQ(result.Weights.size(), 2u);
  EXPECT_NEAR(result.Weights[0][0], std::log2(1 / (2.0 / 9)), 1e-9);
  EXPECT_NEAR(result.Weights[0][1], std::log2(1e-10 / (7.0 / 9)), 1e-9);
  EXPECT_NEAR(result.Weights[1][0], std::log2(1 / (1.0 / 9)), 1e-9);
  EXPECT_NEAR(result.Weights[1][1], std::log2(1e-10 / (8.0 / 9)), 1e-9);
}

// With resolver or fixed blocking the matrix positions are not feature positions; those beyond
// the feature records count as empty keys rather than reading past them.
TEST(ProbabilisticTest, TrainWithMatrixPositionsBeyondTheFeatures) {
  Json attributes = ThreeFeatures();
  attributes["features"] = {FeatureJson("name", {"exact"}, {1, -1})};
  attributes["strategy"] = "fixed";
  attributes["blockingMatrix"] = {{{"resolverIDs", {"a", "b", "c"}}}, {{"resolverIDs", {"a"}}}};
  auto m = Build(attributes);
  ASSERT_EQ(m->Matrix(), (BlockingMatrix{{0, 1, 2}, {0}}));
  // Only the row (0) blocks: anna, anna and ann share a bucket (A500).
  TrainResult result = m->Train({{"anna"}, {"anna"}, {"ann"}, {"bob"}});
  EXPECT_EQ(result.Weights.size(), 1u);
  attributes["initialMinMatch"] = 1;
  result = Build(attributes)->Train({{"anna"}, {"anna"}, {"ann"}, {"bob"}});
  // (0,1) matches on the first guess; 6 pairs in all, 2 candidates.
  EXPECT_EQ(result.Matches, 1);
  EXPECT_NEAR(result.Prior, std::log2(1.0 / 5), 1e-12);
}

}  // namespace
}  // namespace ozt::matcher::probabilistic

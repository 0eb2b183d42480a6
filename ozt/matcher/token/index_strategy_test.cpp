/*
 * Tests the index strategies through the keys they produce for small values, and their factories
 * through exact error texts. Most cases build a strategy by name from JSON attributes, split a
 * value at white space and compare the key texts. An exact comparer keeps those keys readable, a
 * recording comparer shows which options each request carried, and the similarity comparer checks
 * the strategies working together. The weight list from Lists is shared by the category cases,
 * whose expected keys depend on its numbers.
 */
#include "ozt/matcher/token/index_strategy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ozt/comparer/exact/exact.h"
#include "ozt/comparer/options.h"
#include "ozt/comparer/similarity/similarity.h"
#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/log/log.h"

namespace ozt::matcher::token {
namespace {

using Json = platform::json::Json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Weights with max 10: category 3 below 2, category 2 from 2 to below 5 (lower 0.2, upper 0.5).
config::RefListProvider Lists() {
  // The header gives the column order of the rows, and "max" is an attribute of the weight column,
  // where LoadTokenWeights reads it. Main, street and of fall in category 3 and north in category
  // 2; other words are unknown to the list and so count as category 1.
  const Json list = {{"id", "streets"},
                     {"meta",
                      {{"header",
                        {{{"type", "token"}},
                         {{"type", "tokenfrequencyweight"}, {"attributes", {{"max", 10}}}}}}}},
                     {"rows", Json::array({Json::array({"main", 1}), Json::array({"street", 1.5}),
                                           Json::array({"north", 3}), Json::array({"of", 0.5})})}};
  return config::CreateRefListProvider(platform::context::Context::Background(),
                                       {config::DecodeReferenceListConfig(list)}, nullptr);
}

// The similarity comparer gives different keys for "index" and "search" rule sets, so the type can
// be chosen per call.
platform::context::Context Ctx(const std::string& rule_set_type = "search") {
  return context::WithRuleSetType(platform::context::Context::Background(), rule_set_type);
}

// Key texts of an index, each of whose value lists must be exactly {value}.
std::vector<std::string> Keys(const index::Index& idx, const std::string& value) {
  std::vector<std::string> keys;
  for (const auto& [key, values] : idx) {
    // The expected value is escaped because the strategies store it in that form. A mismatch is
    // reported with its key and the loop goes on.
    EXPECT_EQ(values, index::Values{index::Value(index::EscapePart(value))}) << key.Text();
    keys.push_back(key.Text());
  }
  return keys;
}

std::vector<std::string> Split(const std::string& value) {
  std::vector<std::string> tokens;
  std::istringstream in(value);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

std::vector<std::string> IndexKeys(const IndexStrategy& strategy, const std::string& value,
                                   const comparer::Comparer& comp,
                                   const std::vector<comparer::Option>& options = {},
                                   const std::string& rule_set_type = "search") {
  std::vector<std::string> tokens = Split(value);
  // Strategies are promised at least one token, so a blank value is passed as a single empty one.
  if (tokens.empty()) tokens.emplace_back();
  return Keys(strategy.Index(Ctx(rule_set_type), comp, tokens, value, options), value);
}

// Goes through the registry, so the registered names are tested as well; at() throws for an
// unknown name. The ID "m1" is what the log test later looks for.
std::shared_ptr<const IndexStrategy> Make(const std::string& name, const Json& attributes) {
  return IndexStrategies().at(name)(Lists(), config::Attributes(attributes), "m1");
}

TEST(CombinationsIndexStrategyTest, WorkedExamples) {
  const auto exact = comparer::exact::NewComparer();
  auto k = [](double n) { return Make("combinations", {{"indexTokens", n}}); };
  // Without "indexTokens" the default of 1 applies and every token is a key of its own.
  EXPECT_THAT(IndexKeys(*Make("combinations", Json::object()), "alpha beta", *exact),
              UnorderedElementsAre("alpha", "beta"));
  // The tokens are given out of order, yet each key has its parts in byte order.
  EXPECT_THAT(IndexKeys(*k(2), "gamma alpha beta", *exact),
              UnorderedElementsAre("alpha:beta", "alpha:gamma", "beta:gamma"));
  EXPECT_THAT(IndexKeys(*k(2), "alpha", *exact), ElementsAre());
  // Repeated tokens count by position, so two equal ones still form one pair.
  EXPECT_THAT(IndexKeys(*k(2), "alpha alpha", *exact), ElementsAre("alpha:alpha"));
  // Four tokens taken three at a time give C(4, 3) = 4 keys.
  EXPECT_THAT(IndexKeys(*k(3), "d c b a", *exact),
              UnorderedElementsAre("a:b:c", "a:b:d", "a:c:d", "b:c:d"));
  EXPECT_THAT(IndexKeys(*k(0), "alpha beta", *exact), ElementsAre());
  // A colon inside a token is escaped, so it cannot be taken for the one that joins two parts; the
  // next case shows both in one key.
  EXPECT_THAT(IndexKeys(*k(1), "a:b", *exact), ElementsAre("a\\:b"));
  EXPECT_THAT(IndexKeys(*k(2), "a:b c", *exact), ElementsAre("a\\:b:c"));
}

TEST(CombinationsIndexStrategyTest, CombinationsPerValueAreBounded) {
  std::vector<std::string> lines;
  // The callback writes to a local vector, so the output has to be reset before the test ends.
  platform::log::SetOutput([&](std::string_view text) { lines.emplace_back(text); });
  const auto exact = comparer::exact::NewComparer();
  std::vector<std::string> tokens;
  // Runs from t199 down to t000, so finding the low numbers in the index proves that tokens are
  // sorted before the cut.
  for (int i = 0; i < 200; ++i) tokens.push_back(fmt::format("t{:03}", 199 - i));
  const std::string value = "two hundred tokens";
  const auto strategy = Make("combinations", {{"indexTokens", 3.0}});
  const index::Index first = strategy->Index(Ctx(), *exact, tokens, value, {});
  // The same call again, to show that the cut picks the same tokens on each run.
  const index::Index second = strategy->Index(Ctx(), *exact, tokens, value, {});
  platform::log::SetOutput(nullptr);
  // C(40, 3) = 9880 is the most within 10,000: only t000 to t039 take part.
  EXPECT_EQ(first.size(), 9880u);
  // The first and the last combination of the 40 tokens kept. The check after them uses t040, the
  // first token left out: with it there would be C(41, 3) = 10660 combinations.
  EXPECT_NE(first.Find(index::Key("t000:t001:t002")), nullptr);
  EXPECT_NE(first.Find(index::Key("t037:t038:t039")), nullptr);
  EXPECT_EQ(first.Find(index::Key("t000:t001:t040")), nullptr);
  EXPECT_EQ(first, second);
  // One warning per call, however many tokens were left out.
  ASSERT_EQ(lines.size(), 2u);
  const Json line = Json::parse(lines[0]);
  EXPECT_EQ(line["level"], "warn");
  EXPECT_EQ(line["matcherID"], "m1");
  EXPECT_EQ(line["tokensIndexed"], 40);

  // Below the bound nothing changes and nothing is logged: C(30, 3) = 4060.
  lines.clear();
  platform::log::SetOutput([&](std::string_view text) { lines.emplace_back(text); });
  // Keeps t199 to t170, which are still thirty different tokens, so no two combinations share a
  // key.
  tokens.resize(30);
  EXPECT_EQ(strategy->Index(Ctx(), *exact, tokens, value, {}).size(), 4060u);
  platform::log::SetOutput(nullptr);
  EXPECT_TRUE(lines.empty());
}

TEST(CategoriesIndexStrategyTest, WorkedExamples) {
  const auto exact = comparer::exact::NewComparer();
  const Json attributes = {{"indexCategoriesLowerThreshold", 0.2},
                           {"indexCategoriesUpperThreshold", 0.5},
                           {"indexCategoriesReferenceListID", "streets"}};
  const auto categories = Make("categories", attributes);
  // North is the lone category 2 token and pairs with each category 3 token; main and street are
  // never paired with each other.
  EXPECT_THAT(IndexKeys(*categories, "main street north", *exact),
              UnorderedElementsAre("main:north", "north:street"));
  // Two category 3 tokens are not enough, so the sorted tokens run together. The closing colon is
  // the empty second part.
  EXPECT_THAT(IndexKeys(*categories, "main street", *exact), ElementsAre("mainstreet:"));
  // Rosebud is not in the list, so it is indexed alone and main adds nothing.
  EXPECT_THAT(IndexKeys(*categories, "rosebud main", *exact), ElementsAre("rosebud:"));
  // A lone category 2 token without a partner takes the fallback, which for one token is the token
  // itself.
  EXPECT_THAT(IndexKeys(*categories, "north", *exact), ElementsAre("north:"));
  EXPECT_THAT(IndexKeys(*categories, "north north", *exact), UnorderedElementsAre("north:north"));
  // Once a category 1 token is there, a single category 2 token gets no key.
  EXPECT_THAT(IndexKeys(*categories, "rosebud north", *exact), ElementsAre("rosebud:"));

  Json min3 = attributes;
  min3["indexMinTokenLen"] = 3.0;
  const auto long_only = Make("categories", min3);
  // Ox is unknown to the list and would be a key of its own, but its two bytes are below the
  // minimum of 3.
  EXPECT_THAT(IndexKeys(*long_only, "rosebud ox", *exact), ElementsAre("rosebud:"));
  // Too short to join a category, but part of the run-together value.
  EXPECT_THAT(IndexKeys(*long_only, "main ox", *exact), ElementsAre("mainox:"));
}

// Records the options of every key request and gives each token two variants.
class Recording : public comparer::Comparer {
 public:
  // Building an index asks just for keys, so the comparison result plays no part here.
  uint8_t Compare(const std::string&, const std::string&) const override { return 0; }
  std::vector<index::Key> Index(const platform::context::Context&, const std::string& token,
                                const std::vector<comparer::Option>& options) const override {
    // Stores the options after they are applied, so the tests see the value that won when a
    // setting was given twice.
    asked.push_back({token, comparer::ApplyOptions(options)});
    // The output format tells the two passes apart: "raw" requests get variants, and other
    // requests get the text in angle brackets, which marks it as encoded.
    if (asked.back().second.variation_output_format == "raw") {
      return {index::Key(token), index::Key(token + "1"), index::Key(token + "2")};
    }
    return {index::Key("<" + token + ">")};
  }
  // Mutable because Index is const in the comparer interface but has to record its calls.
  mutable std::vector<std::pair<std::string, comparer::Options>> asked;
};

TEST(CombinedVariationsIndexStrategyTest, VariantsCombinedAcrossTokens) {
  // The numbers cover each outcome of scaling: a positive limit raised to 1, one cut to a whole
  // number, a negative one that becomes 0 and one that stays negative. Bigram transpositions are
  // left out to test an unset limit.
  const std::vector<comparer::Option> options = {
      comparer::WithVariationMaxConsonantDeletions(3),
      comparer::WithVariationMaxConsonantSubstitutions(10),
      comparer::WithVariationMaxEndingVariations(-1),
      comparer::WithVariationMaxKeyboardTypos(-4),
  };
  const CombinedVariationsIndexStrategy strategy(2);

  // Five tokens: the first two in byte order, every set limit scaled by 0.25.
  Recording five;
  const index::Index idx = strategy.Index(Ctx(), five, {"e", "d", "c", "b", "a"}, "v", options);
  // Just one token differs from its base in each text, so "<a1b1>" is not among them.
  EXPECT_THAT(Keys(idx, "v"), UnorderedElementsAre("<ab>", "<a1b>", "<a2b>", "<ab1>", "<ab2>"));
  // Two raw requests, one for each token kept, then five requests to encode the combined texts.
  ASSERT_EQ(five.asked.size(), 7u);
  EXPECT_EQ(five.asked[0].first, "a");
  EXPECT_EQ(five.asked[1].first, "b");
  const comparer::Options& scaled = five.asked[0].second;
  // At factor 0.25, 3 gives 0.75 and is raised to 1, 10 gives 2.5 and is cut to 2, -1 gives -0.25
  // and is cut to 0, and -4 gives exactly -1.
  EXPECT_EQ(scaled.variation_max_consonant_deletions, 1);
  EXPECT_EQ(scaled.variation_max_consonant_substitutions, 2);
  EXPECT_EQ(scaled.variation_max_ending_variations, 0);
  EXPECT_EQ(scaled.variation_max_keyboard_typos, -1);
  EXPECT_FALSE(scaled.variation_max_bigram_transpositions.has_value());
  // The combined texts are encoded with the caller's limits.
  EXPECT_EQ(five.asked[2].second.variation_output_format, "encodeOnly");
  EXPECT_EQ(five.asked[2].second.variation_max_consonant_deletions, 3);

  // One token: nothing is scaled.
  Recording one;
  EXPECT_THAT(Keys(strategy.Index(Ctx(), one, {"a"}, "v", options), "v"),
              UnorderedElementsAre("<a>", "<a1>", "<a2>"));
  EXPECT_EQ(one.asked[0].second.variation_max_consonant_deletions, 3);

  // With no attributes the maximum is 2, so a and b are combined and c is dropped.
  EXPECT_THAT(Keys(NewCombinedVariationsIndexStrategy(config::Attributes())
                       ->Index(Ctx(), one, {"b", "a", "c"}, "v", {}),
                   "v"),
              ::testing::Contains("<ab>"));
}

TEST(CombinedVariationsIndexStrategyTest, SimilarityComparerInIndexAndSearchRuleSets) {
  const auto similarity = comparer::similarity::NewComparer(
      config::Attributes(Json{{"algorithm", "levenshtein"}, {"threshold", 0.8}}),
      debug::ComparerNone());
  // Both settings are needed for the category strategy to choose variants in its fallback: the
  // "variations" blocking strategy and at least one phonetic code.
  const std::vector<comparer::Option> options = {comparer::WithBlockingStrategy("variations"),
                                                 comparer::WithVariationsPhoneticAlgs({"cologne"})};
  const Json attributes = {{"indexCategoriesLowerThreshold", 0.2},
                           {"indexCategoriesUpperThreshold", 0.5},
                           {"indexCategoriesReferenceListID", "streets"}};
  // Street and main are both in category 3, so the value has too little to go on and reaches that
  // fallback.
  const auto categories = Make("categories", attributes);
  // Stored records: the code of the tokens run together, with an empty part appended.
  EXPECT_THAT(IndexKeys(*categories, "street main", *similarity, options, "index"),
              ElementsAre("68272:"));  // the Cologne code of mainstreet
  // Looked up: the codes of the combined variants as well.
  const std::vector<std::string> search =
      IndexKeys(*categories, "street main", *similarity, options, "search");
  // The search keys must include the stored one, or a lookup for the same words would miss its
  // record.
  EXPECT_THAT(search, ::testing::Contains("68272:"));
  EXPECT_GT(search.size(), 1u);
}

TEST(IndexStrategyTest, ConstructionErrors) {
  struct Case {
    std::string name;
    Json attributes;
    std::string error;
  };
  // A valid set of attributes; the helper below replaces one entry in a copy, so each case fails
  // for one reason.
  const Json categories = {{"indexCategoriesLowerThreshold", 0.2},
                           {"indexCategoriesUpperThreshold", 0.5},
                           {"indexCategoriesReferenceListID", "streets"}};
  auto with = [&](const char* key, Json value) {
    Json a = categories;
    a[key] = std::move(value);
    return a;
  };
  // The 0.5 case expects "(0)" in its message because the fraction is cut before the check. The
  // last case gives the lower threshold alone, and the error names the upper one, which is read
  // next.
  for (const Case& c : std::vector<Case>{
           {"combinations", {{"indexMinTokenLen", 0.0}}, "indexMinTokenLen (0) must be at least 1"},
           {"combinations", {{"indexTokens", -1.0}}, "indexTokens (-1) must not be negative"},
           {"categories", with("indexCategoriesLowerThreshold", -0.1),
            "indexing category thresholds must be in range (0, 1) and lower (-0.1) must be less "
            "than upper (0.5)"},
           {"categories", with("indexCategoriesUpperThreshold", 0.1),
            "indexing category thresholds must be in range (0, 1) and lower (0.2) must be less "
            "than upper (0.1)"},
           {"categories", with("indexCategoriesReferenceListID", "x"), "invalid reference list x"},
           {"categories", with("indexMinTokenLen", 0.5), "indexMinTokenLen (0) must be at least 1"},
           {"categories", Json{{"indexCategoriesLowerThreshold", 0.2}},
            "value for attribute key indexCategoriesUpperThreshold does not exist"},
       }) {
    try {
      Make(c.name, c.attributes);
      // Reached when construction succeeds, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "no error for " << c.name << " " << c.attributes;
    } catch (const platform::errors::Error& e) {
      EXPECT_EQ(e.Text(), c.error);
    }
  }
  EXPECT_NO_THROW(Make("categories", with("indexCategoriesLowerThreshold", 0.5)));  // equal
  // This factory is not in the registry, so Make cannot reach it and it is called directly.
  try {
    NewCombinedVariationsIndexStrategy(
        config::Attributes(Json{{"indexCombinedVariationsMaxTokens", -1.0}}));
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "indexCombinedVariationsMaxTokens must be non-negative, got -1");
  }
}

}  // namespace
}  // namespace ozt::matcher::token

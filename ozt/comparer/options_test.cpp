#include "ozt/comparer/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozt/comparer/comparer.h"  // the contract and the options must compile together

namespace ozt::comparer {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

std::vector<std::string> Raw(std::string_view token, std::vector<Option> options = {}) {
  return variation::NewGenerator(OptionsToVariationConfig(ApplyOptions(options)))
      .GenerateWithFormat(token, "raw");
}

TEST(OptionsTest, DefaultStrategies) {
  // Plural, substitution (t to d, c at the start), deletion (a in the middle), then endings up to
  // five accepted: cats is already present and does not count.
  EXPECT_THAT(Raw("cat"), ElementsAre("cat", "cats", "cad", "sat", "kat", "ct", "cate", "catn",
                                      "catg", "caty", "cati"));
  EXPECT_THAT(Raw("ab"), ElementsAre("ab", "abs", "b"));
  EXPECT_THAT(Raw("ace"), Contains("ase"));
  EXPECT_EQ(OptionsToVariationConfig(Options{}).strategies.size(), 4u);
  EXPECT_TRUE(OptionsToVariationConfig(Options{}).phonetic_algorithms.empty());
}

TEST(OptionsTest, LimitsSelectStrategies) {
  EXPECT_THAT(Raw("cat", {WithVariationMaxConsonantSubstitutions(0)}),
              ElementsAre("cat", "cats", "ct", "cate", "catn", "catg", "caty", "cati"));
  EXPECT_THAT(
      Raw("cat", {WithVariationEnablePluralSingular(false)}),
      ElementsAre("cat", "cad", "sat", "kat", "ct", "cats", "cate", "catn", "catg", "caty"));
  // A negative limit runs the whole table, so the final t is also removed.
  const auto all_endings = Raw("cat", {WithVariationMaxEndingVariations(-1)});
  EXPECT_THAT(all_endings, Contains("catz"));
  EXPECT_EQ(all_endings.back(), "ca");
  EXPECT_THAT(Raw("maier", {WithVariationMaxBigramTranspositions(-1)}),
              ::testing::IsSupersetOf({"maire", "miaer", "maeir"}));
  const auto typos = Raw("bad", {WithVariationMaxKeyboardTypos(1)});
  EXPECT_THAT(typos, Contains("vad"));
  EXPECT_THAT(typos, Not(Contains("nad")));
  EXPECT_EQ(OptionsToVariationConfig(
                ApplyOptions(std::vector<Option>{WithVariationMaxBigramTranspositions(2),
                                                 WithVariationMaxKeyboardTypos(3),
                                                 WithVariationMaxConsonantDeletions(0)}))
                .strategies.size(),
            5u);
}

TEST(OptionsTest, LaterOptionsOverride) {
  const Options options = ApplyOptions(std::vector<Option>{
      WithShingleSize(3), WithBlockingStrategy("variations"), WithShingleSize(2),
      WithVariationOutputFormat("raw"), WithVariationsPhoneticAlgs({"soundex"}),
      WithVariationMaxEndingVariations(0), WithVariationEnablePluralSingular(true)});
  EXPECT_EQ(options.shingle_size, 2);
  EXPECT_EQ(options.blocking_strategy, "variations");
  EXPECT_EQ(options.variation_output_format, "raw");
  EXPECT_THAT(options.variation_phonetic_algs, ElementsAre("soundex"));
  EXPECT_EQ(options.variation_max_ending_variations, 0);
  EXPECT_EQ(options.variation_enable_plural_singular, true);
  EXPECT_FALSE(options.variation_max_keyboard_typos.has_value());
  EXPECT_FALSE(ApplyOptions({}).shingle_size.has_value());
}

TEST(OptionsTest, PhoneticNamesInOrderUnknownPassedOver) {
  Options options;
  options.variation_phonetic_algs = {"nope", "cologne", "soundex"};
  const auto config = OptionsToVariationConfig(options);
  ASSERT_EQ(config.phonetic_algorithms.size(), 2u);
  EXPECT_EQ(config.phonetic_algorithms[0]("Meyer"), "67");
  EXPECT_EQ(config.phonetic_algorithms[1]("Meyer"), "M600");
  // Keyed by the Cologne code: cad, kat, ct and cate repeat a code and are dropped, and the five
  // accepted endings are catn, catg, catl, catr and catw. Each entry gives both its codes.
  EXPECT_THAT(variation::NewGenerator(config).GenerateWithFormat("cat", "raw"),
              ElementsAre("cat", "cats", "sat", "catn", "catg", "catl", "catr", "catw"));
  EXPECT_THAT(variation::NewGenerator(config).Generate("cat"),
              UnorderedElementsAre("42", "C300", "48", "C320", "82", "S300", "426", "C350", "424",
                                   "425", "C340", "427", "C360", "423"));
}

TEST(OptionsTest, OwnTables) {
  Options options;
  options.variation_irregular_plurals = variation::IrregularPlurals{{"cat", "kittens"}};
  options.variation_keyboard_adjacency = variation::KeyboardAdjacency{{U'c', {U'q'}}};
  options.variation_max_keyboard_typos = 1;
  options.variation_max_consonant_substitutions = 0;
  options.variation_max_consonant_deletions = 0;
  options.variation_max_ending_variations = 0;
  EXPECT_THAT(
      variation::NewGenerator(OptionsToVariationConfig(options)).GenerateWithFormat("cat", "raw"),
      ElementsAre("cat", "kittens", "qat"));
}

}  // namespace
}  // namespace ozt::comparer

#include "ozt/variation/variation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozt::variation {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> Raw(Strategy strategy, std::string_view token,
                             std::vector<phonetic::Algorithm> algs = {}) {
  return NewGenerator(Config{std::move(algs), {std::move(strategy)}})
      .GenerateWithFormat(token, "raw");
}

template <typename T>
std::shared_ptr<const std::vector<T>> Rows(std::vector<T> rows) {
  return std::make_shared<const std::vector<T>>(std::move(rows));
}

TEST(VariationTest, PluralAndSingular) {
  const struct {
    std::string token;
    std::vector<std::string> want;
  } cases[] = {
      {"city", {"city", "cities"}},
      {"cities", {"cities", "city"}},
      {"box", {"box", "boxes"}},
      {"boxes", {"boxes", "box"}},
      {"church", {"church", "churches"}},
      {"knife", {"knife", "knives"}},  // irregular singular
      {"wolves", {"wolves", "wolf"}},  // irregular plural
      {"hero", {"hero", "heroes"}},
      {"heroes", {"heroes", "hero"}},
      {"boss", {"boss", "bosses"}},
      {"bus", {"bus", "bu"}},  // the singular rule is tried first
      {"buses", {"buses", "bus"}},
      {"day", {"day", "days"}},
      {"zoo", {"zoo", "zoos"}},
      {"roof", {"roof", "rooves"}},
      {"ab", {"ab", "abs"}},
      {"a", {"a"}},
      {"Cities", {"Cities", "City"}},  // decided on bytes: only the suffix is lower case
  };
  const Strategy strategy = NewPluralSingularStrategy(DefaultIrregularPlurals());
  for (const auto& c : cases) {
    EXPECT_THAT(Raw(strategy, c.token), ::testing::ElementsAreArray(c.want)) << c.token;
  }
}

TEST(VariationTest, BigramTransposition) {
  EXPECT_THAT(Raw(NewBigramTranspositionStrategy(-1, DefaultCommonTransposeBigrams()), "maier"),
              ElementsAre("maier", "maire", "miaer", "maeir"));
  // The limit is checked after each pattern: one pattern may add several variations.
  const auto rows =
      Rows<WeightedTranspose>({{"an", "na", 1, Position::kMid}, {"er", "re", 1, Position::kAny}});
  EXPECT_THAT(Raw(NewBigramTranspositionStrategy(1, rows), "bananer"),
              ElementsAre("bananer", "bnaaner", "bannaer"));
}

TEST(VariationTest, ConsonantSubstitution) {
  const auto defaults = DefaultConsonantSubstitutions();
  EXPECT_THAT(Raw(NewConsonantSubstitutionStrategy(10, defaults), "ace"),
              ElementsAre("ace", "ase"));
  EXPECT_THAT(Raw(NewConsonantSubstitutionStrategy(10, defaults), "abc"), ElementsAre("abc"));
  EXPECT_THAT(Raw(NewConsonantSubstitutionStrategy(10, defaults), "c"), ElementsAre("c", "s", "k"));
  // Limit 1, checked after the row: both d of the first row are replaced, no later row runs.
  EXPECT_THAT(Raw(NewConsonantSubstitutionStrategy(1, defaults), "dadv"),
              ElementsAre("dadv", "tadv", "datv"));
}

TEST(VariationTest, ConsonantDeletion) {
  const auto defaults = DefaultFrequentlyDroppedConsonants();
  EXPECT_THAT(Raw(NewConsonantDeletionStrategy(10, defaults), "ab"), ElementsAre("ab", "b"));
  EXPECT_THAT(Raw(NewConsonantDeletionStrategy(10, defaults), "a"), ElementsAre("a"));
  EXPECT_THAT(Raw(NewConsonantDeletionStrategy(10, defaults), "s"), ElementsAre("s"));
  EXPECT_THAT(Raw(NewConsonantDeletionStrategy(-1, defaults), "hannah"),
              ElementsAre("hannah", "hnnah", "hannh", "hanah", "annah", "hanna"));
}

TEST(VariationTest, EndingLimitAndFinalCharacterRemoval) {
  const auto defaults = DefaultCommonEndingConsonants();
  // 19 rows, all accepted: the limit 20 is never reached, and cats ends in a row's character.
  auto raw = Raw(NewEndingStrategy(20, defaults), "cats");
  ASSERT_EQ(raw.size(), 21u);
  EXPECT_EQ(raw.back(), "cat");
  // Reached on the last row: stop at once, without the removal.
  raw = Raw(NewEndingStrategy(19, defaults), "cats");
  ASSERT_EQ(raw.size(), 20u);
  EXPECT_EQ(raw.back(), "catsz");
  EXPECT_THAT(Raw(NewEndingStrategy(5, defaults), "ab"), ElementsAre("ab"));
}

TEST(VariationTest, EndingsWithSharedCodesDoNotCount) {
  // Keyed by the Cologne code: endings that only repeat a code are dropped and not counted, so
  // 7 of 19 are accepted, the limit 10 is not reached and the final s is removed as well.
  const auto raw = Raw(NewEndingStrategy(10, DefaultCommonEndingConsonants()), "anns",
                       {phonetic::Algorithms().at("cologne")});
  EXPECT_THAT(raw, ElementsAre("anns", "annsn", "annsg", "annsd", "annsl", "annsr", "annsw",
                               "annsp", "ann"));
}

TEST(VariationTest, KeyboardTypos) {
  const auto defaults = DefaultKeyboardAdjacencyBasic();
  EXPECT_THAT(Raw(NewKeyboardTypoStrategy(1, defaults), "bad"), ElementsAre("bad", "vad"));
  EXPECT_THAT(Raw(NewKeyboardTypoStrategy(-1, defaults), "bAd"),
              ElementsAre("bAd", "vAd", "nAd", "bAs", "bAf"));  // no neighbours for A
}

TEST(VariationTest, SetKeysOnTheFirstCode) {
  Set set = NewSet({phonetic::Algorithms().at("cologne"), phonetic::Algorithms().at("soundex")});
  EXPECT_EQ(set.Add("Meyer"), 1);
  EXPECT_EQ(set.Add("Maier"), 0);  // same Cologne code 67
  EXPECT_EQ(set.Add("Schmidt"), 1);
  EXPECT_THAT(set.ToSliceRaw(), ElementsAre("Meyer", "Schmidt"));
  EXPECT_THAT(set.ToSliceEncoded(), UnorderedElementsAre("67", "M600", "862", "S253"));

  Set plain = NewSet({});
  EXPECT_EQ(plain.Add("x"), 1);
  EXPECT_EQ(plain.Add("x"), 0);
  EXPECT_THAT(plain.ToSliceEncoded(), ElementsAre("x"));
}

TEST(VariationTest, GeneratorFormats) {
  const Generator generator =
      NewGenerator(Config{{phonetic::Algorithms().at("soundex")},
                          {NewConsonantSubstitutionStrategy(10, DefaultConsonantSubstitutions())}});
  EXPECT_THAT(generator.GenerateWithFormat("", "raw"), IsEmpty());
  EXPECT_THAT(generator.Generate(""), IsEmpty());
  // cad, sat and kat: sat and kat have new first codes.
  EXPECT_THAT(generator.GenerateWithFormat("cat", "raw"), ElementsAre("cat", "sat", "kat"));
  EXPECT_THAT(generator.Generate("cat"), UnorderedElementsAre("C300", "S300", "K300"));
}

}  // namespace
}  // namespace ozt::variation

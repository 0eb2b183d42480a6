#include "ozt/tokenizer/word/word.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ozt::tokenizer::word {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WordTokenizerTest, LettersOfAnyScriptAndAsciiDigits) {
  auto t = NewTokenizer();
  EXPECT_THAT(t->Tokenize(""), IsEmpty());
  EXPECT_THAT(t->Tokenize("e-mail: 3rd floor"), ElementsAre("e", "mail", "3rd", "floor"));
  // A separate combining accent splits the word; the precomposed letter does not.
  EXPECT_THAT(t->Tokenize("Jose\xCC\x81"
                          "e"),
              ElementsAre("Jose", "e"));
  EXPECT_THAT(t->Tokenize("Jos\xC3\xA9"), ElementsAre("Jos\xC3\xA9"));
  EXPECT_THAT(t->Tokenize("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xCE\xB1\xCE\xB2"),
              ElementsAre("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xCE\xB1\xCE\xB2"));
  // Arabic-Indic digits (U+0661, U+0662) separate tokens.
  EXPECT_THAT(t->Tokenize("ab\xD9\xA1\xD9\xA2"
                          "cd"),
              ElementsAre("ab", "cd"));
}

// Texts split before give the same tokens again, also once more texts than are remembered came
// between, and on another thread.
TEST(WordTokenizerTest, RepeatedTextsGiveTheSameTokens) {
  auto t = NewTokenizer();
  std::vector<std::string> texts = {"", "a", "Anna Maria", "anna maria",
                                    std::string(100, 'x') + " y"};
  for (int i = 0; i < 12; ++i) texts.push_back("name" + std::to_string(i) + " o'brien");
  std::vector<std::vector<std::string>> first;
  for (const auto& text : texts) first.push_back(t->Tokenize(text));
  EXPECT_THAT(first[2], ElementsAre("Anna", "Maria"));
  EXPECT_THAT(first[4], ElementsAre(std::string(100, 'x'), "y"));
  EXPECT_THAT(first[5], ElementsAre("name0", "o", "brien"));
  for (int round = 0; round < 2; ++round) {
    for (size_t i = texts.size(); i-- > 0;) EXPECT_EQ(t->Tokenize(texts[i]), first[i]) << texts[i];
  }
  std::thread other([&] {
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(t->Tokenize(texts[i]), first[i]);
  });
  other.join();
  // Written over one list that held more, fewer and longer tokens before.
  std::vector<std::string> out = {"left", "over", "from", std::string(40, 'z')};
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < texts.size(); ++i) {
      t->TokenizeInto(texts[i], out);
      EXPECT_EQ(out, first[i]) << texts[i];
    }
  }
}

}  // namespace
}  // namespace ozt::tokenizer::word

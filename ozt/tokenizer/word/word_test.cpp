#include "ozt/tokenizer/word/word.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ozt::tokenizer::word

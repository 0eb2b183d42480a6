/*
 * Checks matching and joining through tokenizers built from JSON attributes, and calls
 * CombineSingleCharSequence directly with a hand-made token list. The cases cover joined runs,
 * empty matches and attributes that must be refused. The tests share no state, so their order does
 * not matter.
 */
#include "ozt/tokenizer/regex/regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors/errors.h"

namespace ozt::tokenizer::regex {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::shared_ptr<Tokenizer> Make(const char* json) {
  return NewTokenizer(config::Attributes(platform::json::Parse(json)));
}

TEST(RegexTokenizerTest, CombinesRunsOfSingleCharacters) {
  auto t = Make(R"({"regex": "\\w+", "combineSingleCharSequence": true})");
  EXPECT_THAT(t->Tokenize("U S A today"), ElementsAre("USA", "today"));
  // The token cd ends the run of a and b; e is a run of one and stays as it is.
  EXPECT_THAT(t->Tokenize("a b cd e"), ElementsAre("ab", "cd", "e"));
  EXPECT_THAT(t->Tokenize("x"), ElementsAre("x"));
  EXPECT_THAT(t->Tokenize(""), IsEmpty());
  auto plain = Make(R"({"regex": "\\w+"})");
  EXPECT_THAT(plain->Tokenize("U S A"), ElementsAre("U", "S", "A"));
}

// The empty token is not a character: it ends the run before it and keeps its place ahead of qr.
TEST(RegexTokenizerTest, SingleCharacterIsOneCodePoint) {
  // "é" is two bytes but one character; an invalid byte counts as one character.
  EXPECT_THAT(CombineSingleCharSequence({"\xC3\xA9", "b", "cd", "\xFF", "z", "", "q", "r"}),
              ElementsAre("\xC3\xA9"
                          "b",
                          "cd",
                          "\xFF"
                          "z",
                          "", "qr"));
}

TEST(RegexTokenizerTest, EmptyMatches) {
  auto t = Make(R"({"regex": "x*", "combineSingleCharSequence": true})");
  // The pattern matches empty at offsets 0 to 3, the end included; empty tokens are not joined
  // although the flag is set.
  EXPECT_THAT(t->Tokenize("abc"), ElementsAreArray({"", "", "", ""}));
  // An empty match right after a match is not reported.
  auto plain = Make(R"({"regex": "a*"})");
  EXPECT_THAT(plain->Tokenize("baaac"), ElementsAre("", "aaa", ""));
  // Empty matches step over whole characters.
  EXPECT_THAT(plain->Tokenize("\xC3\xA9"), ElementsAre("", ""));
}

TEST(RegexTokenizerTest, ConstructionErrors) {
  EXPECT_THROW(Make(R"({"regex": "("})"), platform::errors::Error);
  try {
    Make(R"({})");
    FAIL();
  } catch (const platform::errors::Error& e) {
    EXPECT_EQ(e.Text(), "value for attribute key regex does not exist");
  }
  // A flag of the wrong type is an error and does not fall back to false.
  EXPECT_THROW(Make(R"({"regex": "a", "combineSingleCharSequence": "yes"})"),
               platform::errors::Error);
}

}  // namespace
}  // namespace ozt::tokenizer::regex

/*
 * Checks that the text stays one token, separators and the empty text included, in both ways of
 * tokenizing.
 */
#include "ozt/tokenizer/none/none.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ozt::tokenizer::none {
namespace {

using ::testing::ElementsAre;

TEST(NoneTokenizerTest, WholeTextIsTheToken) {
  auto t = NewTokenizer();
  EXPECT_THAT(t->Tokenize(""), ElementsAre(""));
  EXPECT_THAT(t->Tokenize("a b, c"), ElementsAre("a b, c"));
  // Two old entries show that the list is overwritten and cut to one.
  std::vector<std::string> out = {"left", "over"};
  t->TokenizeInto("a b", out);
  EXPECT_THAT(out, ElementsAre("a b"));
  t->TokenizeInto("", out);
  EXPECT_THAT(out, ElementsAre(""));
}

}  // namespace
}  // namespace ozt::tokenizer::none

#include "ozt/tokenizer/none/none.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozt::tokenizer::none {
namespace {

using ::testing::ElementsAre;

TEST(NoneTokenizerTest, WholeTextIsTheToken) {
  auto t = NewTokenizer();
  EXPECT_THAT(t->Tokenize(""), ElementsAre(""));
  EXPECT_THAT(t->Tokenize("a b, c"), ElementsAre("a b, c"));
}

}  // namespace
}  // namespace ozt::tokenizer::none

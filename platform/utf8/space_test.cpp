#include "platform/utf8/space.h"

#include <gtest/gtest.h>

namespace platform::utf8 {
namespace {

TEST(Space, UnicodeWhiteSpaceSplitsTrimsAndIsRemoved) {
  // Tab, no-break space, ideographic space and a line separator are white space; an invalid byte
  // and a zero-width space (not White_Space) are kept.
  const std::string text =
      "\t a\xC2\xA0"
      "b\xE3\x80\x80\xFF\xE2\x80\x8B"
      "c \xE2\x80\xA8";
  EXPECT_EQ(Fields(text), (std::vector<std::string_view>{"a", "b",
                                                         "\xFF\xE2\x80\x8B"
                                                         "c"}));
  EXPECT_EQ(TrimSpace(text),
            "a\xC2\xA0"
            "b\xE3\x80\x80\xFF\xE2\x80\x8B"
            "c");
  EXPECT_EQ(RemoveSpace(text),
            "ab\xFF\xE2\x80\x8B"
            "c");
  EXPECT_TRUE(Fields(" \n ").empty());
  EXPECT_EQ(TrimSpace(" \n "), "");
}

}  // namespace
}  // namespace platform::utf8

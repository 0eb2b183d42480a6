/*
 * Pins down how invalid UTF-8 is split into replacement runes and that valid text survives
 * decoding and encoding.
 */
#include "platform/utf8/utf8.h"

#include <gtest/gtest.h>

namespace platform::utf8 {
namespace {

TEST(Utf8, InvalidBytesAreOneReplacementRuneEach) {
  EXPECT_EQ(DecodeRunes("a\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80"),
            (std::u32string{U'a', U'\u00E9', U'\U0001F600', 0xFFFD, 0xFFFD, 0xFFFD}));
  EXPECT_EQ(DecodeRunes("\xE2\x82"), (std::u32string{0xFFFD, 0xFFFD}));
  EXPECT_EQ(RuneCount("\xFF\xC0\x80z"), 4u);
  int width = 0;
  // A genuine U+FFFD in the input has width 3; one standing for an invalid byte has width 1.
  EXPECT_EQ(DecodeRune("\xEF\xBF\xBD", &width), kReplacementRune);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(EncodeRunes(DecodeRunes("a\xC3\xA9\xF0\x9F\x98\x80")), "a\xC3\xA9\xF0\x9F\x98\x80");
  std::string out;
  AppendRune(out, 0xD800);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace platform::utf8

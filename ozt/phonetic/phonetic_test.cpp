#include "ozt/phonetic/phonetic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ozt::phonetic {
namespace {

TEST(PhoneticTest, RegistryFoldsBeforeSoundexAndMetaphone) {
  const auto& algorithms = Algorithms();
  ASSERT_EQ(algorithms.size(), 3u);
  // Unfolded, É would give U+FFFD and one digit.
  EXPECT_EQ(algorithms.at("soundex")("\xC3\x89mile"), "E540");
  // Unfolded, the Ø would give nothing and Ł would not be L.
  EXPECT_EQ(algorithms.at("metaphone")("\xC3\x98\xC5\x82"
                                       "a"),
            "L");
  EXPECT_EQ(algorithms.at("cologne")("M\xC3\xBCller"), "657");
  EXPECT_EQ(algorithms.count("Soundex"), 0u);  // names match with exact letters
}

}  // namespace
}  // namespace ozt::phonetic

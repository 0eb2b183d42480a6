/*
 * Checks the shape and distinctness of generated identifiers, and which texts the canonical-form
 * check accepts or refuses.
 */
#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace platform::uuid {
namespace {

TEST(UuidTest, NewIsCanonicalVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = New();
    ASSERT_TRUE(IsCanonical(id)) << id;
    // Indexes 14 and 19 are the first digits of the third and fourth groups. The variant fixes the
    // top two bits to 10, leaving 8, 9, a or b.
    EXPECT_EQ(id[14], '4') << id;                                          // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // variant
    // IsCanonical accepts either case, so lower case needs its own check.
    for (char c : id) EXPECT_FALSE(c >= 'A' && c <= 'F') << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, IsCanonical) {
  EXPECT_TRUE(IsCanonical("0B1C5F2E-8D4A-4F3B-9E21-6A7C0D9E8F10"));
  for (const char* bad :
       {"", "0b1c5f2e8d4a4f3b9e216a7c0d9e8f10", "0b1c5f2e-8d4a-4f3b-9e21-6a7c0d9e8f1",
        "0b1c5f2e-8d4a-4f3b-9e21_6a7c0d9e8f10", "0b1c5f2e-8d4a-4f3b-9e21-6a7c0d9e8f1g"}) {
    EXPECT_FALSE(IsCanonical(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform::uuid

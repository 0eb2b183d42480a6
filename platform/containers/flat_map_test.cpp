#include "platform/containers/flat_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform::containers {
namespace {

// Every key lands on the same slot: all of them are found by probing past the others.
struct OneSlot {
  size_t operator()(uint64_t) const { return 0; }
};

TEST(FlatMapTest, KeepsEveryEntryThroughGrowthAndClear) {
  FlatMap<uint64_t, int, std::hash<uint64_t>> spread;
  FlatMap<uint64_t, int, OneSlot> clashing;
  for (int round = 0; round < 3; ++round) {
    const uint64_t n = 100 + 50 * static_cast<uint64_t>(round);
    for (uint64_t k = 0; k < n; ++k) {
      // Keys that differ only in their high half, as pairs of numbers do.
      const uint64_t key = (k << 32) | 7;
      ASSERT_TRUE(spread.TryEmplace(key, static_cast<int>(k + round)).second);
      ASSERT_TRUE(clashing.TryEmplace(key, static_cast<int>(k + round)).second);
    }
    for (uint64_t k = 0; k < n; ++k) {
      const uint64_t key = (k << 32) | 7;
      auto [value, fresh] = spread.TryEmplace(key, -1);
      EXPECT_FALSE(fresh);
      EXPECT_EQ(*value, static_cast<int>(k + round));
      ASSERT_NE(clashing.Find(key), nullptr);
      EXPECT_EQ(*clashing.Find(key), static_cast<int>(k + round));
    }
    EXPECT_EQ(spread.size(), n);
    EXPECT_EQ(spread.Find((n << 32) | 7), nullptr);
    EXPECT_EQ(clashing.Find(8), nullptr);
    // Entries of the filling before are gone.
    spread.Clear();
    clashing.Clear();
    EXPECT_EQ(spread.size(), 0u);
    EXPECT_EQ(spread.Find(7), nullptr);
    EXPECT_EQ(clashing.Find(7), nullptr);
  }
}

TEST(FlatMapTest, ViewsCompareByText) {
  FlatMap<std::string_view, uint32_t, std::hash<std::string_view>> numbers;
  const std::vector<std::string> texts = {"a", "b", "", "a"};
  std::vector<uint32_t> got;
  for (const std::string& text : texts) {
    got.push_back(*numbers.TryEmplace(text, static_cast<uint32_t>(numbers.size())).first);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 0}));
  const std::string other = "b";  // Another copy of a held text.
  ASSERT_NE(numbers.Find(other), nullptr);
  EXPECT_EQ(*numbers.Find(other), 1u);
}

}  // namespace
}  // namespace platform::containers

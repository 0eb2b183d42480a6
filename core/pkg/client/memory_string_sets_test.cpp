#include "core/pkg/client/memory_string_sets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace core::client {
namespace {

using Strings = std::vector<std::string>;

TEST(MemoryStringSets, AddKeepsFirstOrderAndEachValueOnce) {
  // Sizes on both sides of the scan bound, of the kept hash set and of a one-byte length.
  for (size_t n : {1u, 5u, 31u, 33u, 63u, 64u, 200u}) {
    SCOPED_TRACE(n);
    MemoryStringSets sets;
    Strings want;
    for (size_t i = 0; i < n; ++i) {
      std::string v = "v" + std::to_string(i);
      sets.Add("k", {v, v, "v0"});
      want.push_back(v);
    }
    const std::vector<std::string_view> views(want.begin(), want.end());
    sets.AddViews("k", views);
    EXPECT_EQ(sets.Find("k"), want);
    // Deleted values leave a gap; added again, they go to the end.
    sets.Remove("k", {"v0", "absent"});
    sets.Add("k", {"v0"});
    want.erase(want.begin());
    want.push_back("v0");
    EXPECT_EQ(sets.Find("k"), want);
  }
}

TEST(MemoryStringSets, APopularKeyShrinkingAndGrowingAgain) {
  // Past the size that keeps a hash set of the values, down far below it and up again: the set and
  // the buffer must agree throughout.
  MemoryStringSets sets;
  Strings all;
  for (int i = 0; i < 70; ++i) all.push_back("v" + std::to_string(i));
  sets.Add("k", all);
  Strings dropped(all.begin(), all.begin() + 60);
  sets.Remove("k", dropped);
  Strings want(all.begin() + 60, all.end());
  EXPECT_EQ(sets.Find("k"), want);
  sets.Add("k", {"v65", "v3"});
  want.push_back("v3");
  EXPECT_EQ(sets.Find("k"), want);
  sets.Add("k", all);  // over the bound again
  for (int i = 0; i < 60; ++i) {
    if (i != 3) want.push_back("v" + std::to_string(i));
  }
  EXPECT_EQ(sets.Find("k"), want);
  sets.Erase("k");
  sets.Add("k", {"v1"});  // a fresh key of the same name starts without the old values
  EXPECT_EQ(sets.Find("k"), Strings{"v1"});
}

TEST(MemoryStringSets, KeysAndValuesOfAnyBytesAndLength) {
  MemoryStringSets sets;
  const std::string nul("a\0b", 3);
  const std::string long_value(300, 'x');  // a length of two bytes
  sets.Add(nul, {long_value, "", nul});
  sets.Add(long_value, {"y"});
  sets.Add("a", {});
  EXPECT_EQ(sets.Find(nul), (Strings{long_value, "", nul}));
  EXPECT_EQ(sets.Find(long_value), (Strings{"y"}));
  EXPECT_EQ(sets.Find("a"), Strings{});                        // created empty
  EXPECT_EQ(sets.Find(std::string("a\0c", 3)), std::nullopt);  // differs after the zero byte
  EXPECT_EQ(sets.size(), 3u);
}

TEST(MemoryStringSets, EmptiedKeyStaysUntilErased) {
  MemoryStringSets sets;
  sets.Remove("unknown", {"a"});
  EXPECT_EQ(sets.Find("unknown"), std::nullopt);
  sets.Add("k", {"a", "b"});
  sets.Remove("k", {"a", "b"});
  EXPECT_EQ(sets.Find("k"), Strings{});
  sets.Erase("k");
  sets.Erase("k");
  EXPECT_EQ(sets.Find("k"), std::nullopt);
  EXPECT_EQ(sets.size(), 0u);
}

TEST(MemoryStringSets, ManyKeysEachFindTheirOwn) {
  // Enough keys for the table to rehash several times while values are added and removed.
  MemoryStringSets sets;
  for (int i = 0; i < 5000; ++i) {
    std::string key = "rule:" + std::to_string(i);
    sets.Add(key, {"r-" + std::to_string(i), "r-" + std::to_string(i + 1)});
    if (i % 3 == 0) sets.Remove(key, {"r-" + std::to_string(i)});
  }
  for (int i = 0; i < 5000; ++i) {
    Strings want;
    if (i % 3 != 0) want.push_back("r-" + std::to_string(i));
    want.push_back("r-" + std::to_string(i + 1));
    ASSERT_EQ(sets.Find("rule:" + std::to_string(i)), want) << i;
  }
}

// Random adds, removes and erases on a table and on a plain map side by side.
void AgreesWithAPlainMap(MemoryStringSets& sets) {
  // Keys come and go across several growths of the table, so that erasing moves later keys of a
  // run back (also around its end) and every key must still be found, and no erased one.
  std::mt19937 random(7);
  std::map<std::string, Strings> want;
  const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
  for (int step = 0; step < 20000; ++step) {
    const std::string key = "key" + std::to_string(pick(step < 10000 ? 3000 : 300));
    Strings values;
    for (int i = pick(4); i > 0; --i) values.push_back("r" + std::to_string(pick(50)));
    switch (pick(4)) {
      case 0:
        sets.Erase(key);
        want.erase(key);
        break;
      case 1:
        sets.Remove(key, values);
        if (auto it = want.find(key); it != want.end()) {
          std::erase_if(it->second, [&values](const std::string& v) {
            return std::find(values.begin(), values.end(), v) != values.end();
          });
        }
        break;
      default: {
        sets.Add(key, values);
        Strings& held = want[key];
        for (const std::string& v : values) {
          if (std::find(held.begin(), held.end(), v) == held.end()) held.push_back(v);
        }
      }
    }
    if (step % 2500 != 2499) continue;
    ASSERT_EQ(sets.size(), want.size()) << step;
    for (int k = 0; k < 3000; ++k) {
      const std::string probe = "key" + std::to_string(k);
      const auto it = want.find(probe);
      ASSERT_EQ(sets.Find(probe), it == want.end() ? std::nullopt : std::optional(it->second))
          << probe << " at step " << step;
    }
  }
}

TEST(MemoryStringSets, AgreesWithAPlainMapThroughAddsRemovesAndErases) {
  MemoryStringSets sets;
  AgreesWithAPlainMap(sets);
}

TEST(MemoryStringSets, AgreesWithAPlainMapWithKeysInTheArena) {
  // Keys' first buffers in the arena, their later ones on the heap: erasing and rebuilding must
  // free only the latter (the sanitizer sees a wrong free or a leak).
  MemoryStringSets sets;
  sets.KeepKeysInArena();
  AgreesWithAPlainMap(sets);
  // A key too long for the arena has its buffer on the heap from the start.
  const std::string long_key(2000, 'k');
  sets.Add(long_key, {"a"});
  sets.Add(long_key, {"b"});
  EXPECT_EQ(sets.Find(long_key), (Strings{"a", "b"}));
  sets.Erase(long_key);
  EXPECT_EQ(sets.Find(long_key), std::nullopt);
}

}  // namespace
}  // namespace core::client

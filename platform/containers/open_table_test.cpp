#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/containers/flat_map.h"
#include "platform/containers/position_table.h"

namespace platform::containers {
namespace {

// Hashes that crowd keys into a few runs, so that probes wrap around the table's end and removal
// has long runs to shift back.
struct FewBits {
  size_t operator()(uint64_t key) const { return key % 5; }
};
struct Identity {
  size_t operator()(uint64_t key) const { return key; }
};

// Random insertions, look-ups, removals and clearings, checked against std::unordered_map after
// every step.
template <class Hash>
void CheckFlatMapAgainstStd(uint32_t seed) {
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  FlatMap<uint64_t, int, Hash> map;
  std::unordered_map<uint64_t, int> want;
  for (int step = 0; step < 20000; ++step) {
    const uint64_t key = random() % 300;
    switch (random() % 16) {
      case 0:
        if (random() % 50 == 0) {  // now and then all at once: the next filling starts
          map.Clear();
          want.clear();
        }
        break;
      case 1:
      case 2:
      case 3:
      case 4:
        ASSERT_EQ(map.Erase(key), want.erase(key) == 1) << key;
        break;
      default: {
        const auto [value, fresh] = map.TryEmplace(key, step);
        const auto [it, want_fresh] = want.try_emplace(key, step);
        ASSERT_EQ(fresh, want_fresh) << key;
        ASSERT_EQ(*value, it->second) << key;
      }
    }
    ASSERT_EQ(map.size(), want.size());
    const uint64_t probe = random() % 300;
    const int* found = map.Find(probe);
    const auto it = want.find(probe);
    ASSERT_EQ(found == nullptr, it == want.end()) << probe;
    if (found != nullptr) {
      ASSERT_EQ(*found, it->second);
    }
  }
  size_t visited = 0;
  map.ForEach([&](uint64_t key, int value) {
    ++visited;
    EXPECT_EQ(want.at(key), value);
  });
  EXPECT_EQ(visited, want.size());
}

TEST(FlatMapTest, AgreesWithStdUnorderedMap) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    CheckFlatMapAgainstStd<FewBits>(seed);
    CheckFlatMapAgainstStd<Identity>(seed);
    CheckFlatMapAgainstStd<std::hash<uint64_t>>(seed);
  }
}

// A table of positions over a list of texts, against std::unordered_map: hash gives the hash of
// the text at a position.
template <class Table, class Hash>
void CheckPositionTableAgainstStd(uint32_t seed, Hash hash) {
  SCOPED_TRACE(seed);
  std::mt19937 random(seed);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("t" + std::to_string(i));
  Table table;
  std::unordered_map<std::string, uint32_t> want;
  auto is = [&texts](uint32_t position) {
    return [&texts, position](uint32_t p) { return texts[p] == texts[position]; };
  };
  for (int step = 0; step < 20000; ++step) {
    const uint32_t position = random() % texts.size();
    const std::string& text = texts[position];
    if (random() % 3 == 0) {
      ASSERT_EQ(table.Erase(hash(position), is(position)), want.erase(text) == 1) << text;
    } else {
      const auto [held, fresh] = table.Insert(hash(position), position, is(position));
      ASSERT_TRUE(fresh == want.try_emplace(text, position).second) << text;
      ASSERT_EQ(held, position);
    }
    ASSERT_EQ(table.size(), want.size());
    const uint32_t probe = random() % texts.size();
    const auto it = want.find(texts[probe]);
    ASSERT_EQ(table.Find(hash(probe), is(probe)),
              it == want.end() ? PositionTable::kAbsent : it->second)
        << texts[probe];
  }
  size_t visited = 0;
  table.ForEach([&](uint32_t p) {
    ++visited;
    EXPECT_EQ(want.at(texts[p]), p);
  });
  EXPECT_EQ(visited, want.size());
}

TEST(PositionTableTest, AgreesWithStdUnorderedMap) {
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) texts.push_back("t" + std::to_string(i));
  auto text_hash = [&texts](uint32_t p) -> uint64_t {
    return std::hash<std::string_view>()(texts[p]);
  };
  auto crowded = [&](uint32_t p) { return text_hash(p) % 7; };
  auto number = [](uint32_t p) -> uint64_t { return p; };
  for (uint32_t seed : {1u, 2u}) {
    CheckPositionTableAgainstStd<PositionTable>(seed, text_hash);
    CheckPositionTableAgainstStd<PositionTable>(seed, crowded);
    // Keys that are numbers, placed by their low bits, wrapping around the table's end.
    CheckPositionTableAgainstStd<LowBitsPositionTable>(seed, number);
    CheckPositionTableAgainstStd<LowBitsPositionTable>(seed, crowded);
  }
}

}  // namespace
}  // namespace platform::containers

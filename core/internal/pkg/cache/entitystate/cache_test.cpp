/*
 * Checks that a taken part leaves the cache, that Put replaces or refuses entries and that the
 * oldest puts make room, using Records() to tell whether an entry is still held.
 */
#include "core/internal/pkg/cache/entitystate/cache.h"

#include <gtest/gtest.h>

namespace core::entitystate {
namespace {

std::shared_ptr<model::EntityHeader> Header() { return model::NewEntityHeader(); }

TEST(CacheTest, PartsAreHandedOverOnce) {
  Cache cache;
  auto header = Header();
  auto consistency = std::make_shared<Consistency>();
  cache.Put("k1", header, consistency, Cache::kMinRecords);
  EXPECT_EQ(cache.Records(), Cache::kMinRecords);
  EXPECT_EQ(cache.TakeHeader("k1"), header);
  EXPECT_EQ(cache.TakeHeader("k1"), nullptr);
  EXPECT_EQ(cache.Records(), Cache::kMinRecords);  // the consistency state is still held
  EXPECT_EQ(cache.TakeConsistency("k1"), consistency);
  EXPECT_EQ(cache.TakeConsistency("k1"), nullptr);
  EXPECT_EQ(cache.Records(), 0u);
  EXPECT_EQ(cache.TakeHeader("unknown"), nullptr);

  // The header's text digest goes with the header, once.
  const entio::HeaderDigest text{.size = 7, .hash = 42};
  cache.Put("k2", header, consistency, Cache::kMinRecords, text);
  std::optional<entio::HeaderDigest> got;
  EXPECT_EQ(cache.TakeHeader("k2", &got), header);
  EXPECT_EQ(got, text);
  cache.Put("k2", header, consistency, Cache::kMinRecords, text);
  EXPECT_EQ(cache.TakeHeader("k2"), header);
  // The entry still exists for its consistency state, so got is overwritten with nullopt and does
  // not keep the digest read earlier.
  EXPECT_EQ(cache.TakeHeader("k2", &got), nullptr);
  EXPECT_EQ(got, std::nullopt);
}

TEST(CacheTest, SmallEntitiesAreNotKeptAndPutReplaces) {
  Cache cache;
  // One record under the minimum is refused, while the minimum itself, used below, is kept.
  cache.Put("small", Header(), nullptr, Cache::kMinRecords - 1);
  EXPECT_EQ(cache.TakeHeader("small"), nullptr);
  auto second = Header();
  cache.Put("k", Header(), nullptr, Cache::kMinRecords);
  cache.Put("k", second, nullptr, Cache::kMinRecords + 1);
  // The sum is 65, not 129, as the first entry's 64 records left with it.
  EXPECT_EQ(cache.Records(), Cache::kMinRecords + 1);
  EXPECT_EQ(cache.TakeHeader("k"), second);
  // Putting nothing under a key drops what it held.
  cache.Put("k", Header(), nullptr, Cache::kMinRecords);
  // With both parts null, Put erases the old entry and returns before filing another.
  cache.Put("k", nullptr, nullptr, Cache::kMinRecords);
  EXPECT_EQ(cache.Records(), 0u);
}

TEST(CacheTest, OldestEntriesMakeRoom) {
  Cache cache(3 * Cache::kMinRecords);
  cache.Put("a", Header(), nullptr, Cache::kMinRecords);
  cache.Put("b", Header(), nullptr, Cache::kMinRecords);
  cache.Put("c", Header(), nullptr, Cache::kMinRecords);
  // The bound of 192 is reached, so 128 more records need a and b, 64 each, to go; c's 64 and d's
  // 128 then fill it exactly.
  cache.Put("d", Header(), nullptr, 2 * Cache::kMinRecords);  // a and b make room
  EXPECT_EQ(cache.TakeHeader("a"), nullptr);
  EXPECT_EQ(cache.TakeHeader("b"), nullptr);
  EXPECT_NE(cache.TakeHeader("c"), nullptr);
  EXPECT_NE(cache.TakeHeader("d"), nullptr);
  // An entity larger than the whole cache is not kept.
  cache.Put("huge", Header(), nullptr, 3 * Cache::kMinRecords + 1);
  // At 193 records against a bound of 192, Put returns before its eviction loop.
  EXPECT_EQ(cache.TakeHeader("huge"), nullptr);
}

}  // namespace
}  // namespace core::entitystate

#include "ozt/pin/pin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "ozt/context/context.h"
#include "platform/errors/errors.h"
#include "platform/errors/testing.h"

namespace ozt::pin {
namespace {

using platform::errors::ErrorOf;

// A pin that counts its calls and gives value.
Pin Counting(int* calls, Json value) {
  return [calls, value](const Context&, const Json&) {
    ++*calls;
    return value;
  };
}

TEST(PinsTest, GetAndVerify) {
  int calls = 0;
  Pins abc =
      NewPins({"a", "b", "c"}, {Counting(&calls, 1), Counting(&calls, 2), Counting(&calls, 3)});
  EXPECT_EQ(ErrorOf([&] { abc.Verify({"a", "b"}); }), "too many pins, expected 2 but has 3");
  Pins ax = NewPins({"a", "x"}, {Counting(&calls, 1), Counting(&calls, 2)});
  EXPECT_EQ(ErrorOf([&] { ax.Verify({"a", "b"}); }), "pin with name b does not exist");
  EXPECT_EQ(ErrorOf([&] { ax.Get("z"); }), "pin with name z does not exist");
  EXPECT_EQ(ErrorOf([&] { ax.MustGet("z"); }), "pin with name z does not exist");
  Pins copy = ax.Copy();
  copy.Delete("a");
  copy.Delete("missing");
  EXPECT_EQ(copy.size(), 1u);
  EXPECT_EQ(ax.size(), 2u);
  EXPECT_TRUE(NewPinsWithDefault(Counting(&calls, 1)).Has("default"));
}

TEST(CachedPinTest, ComputesOncePerCache) {
  int calls = 0;
  int null_calls = 0;
  Pin cached = NewCachedPin(Counting(&calls, "v"));
  Pin cached_null = NewCachedPin(Counting(&null_calls, nullptr));
  const Context bare = Context::Background();

  cached(bare, nullptr);
  cached(bare, nullptr);
  EXPECT_EQ(calls, 2) << "without a cache nothing is remembered";

  Context ctx = WithCache(bare, "A1");
  EXPECT_EQ(cached(ctx, nullptr), "v");
  EXPECT_EQ(cached(ctx, nullptr), "v");
  cached_null(ctx, nullptr);
  cached_null(ctx, nullptr);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(null_calls, 1) << "a null value is remembered too";

  // Without a pool each WithCache starts afresh.
  cached(WithCache(bare, "A1"), nullptr);
  EXPECT_EQ(calls, 4);
}

TEST(CachedPinTest, PoolKeyedByRuleSetTypeAndInput) {
  int calls = 0;
  Pin cached = NewCachedPin(Counting(&calls, 1));
  Context pooled = WithCachePool(Context::Background());
  auto eval = [&](const char* type, const char* id) {
    cached(WithCache(context::WithRuleSetType(pooled, type), id), nullptr);
  };
  eval("index", "A1");
  eval("index", "A1");  // a second index rule set on the same input
  EXPECT_EQ(calls, 1);
  eval("link", "A1");
  EXPECT_EQ(calls, 2);
  eval("index", "B2");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(CachePool(pooled)->count("index/A1"), 1u);
  EXPECT_EQ(CachePool(pooled)->count("link/A1"), 1u);
  // No rule-set type: the key starts with the empty text.
  cached(WithCache(pooled, "A1"), nullptr);
  EXPECT_EQ(CachePool(pooled)->count("/A1"), 1u);
}

TEST(CachedPinTest, TypeFreeValuesServeEveryTypeWhileTheDataStaysEqual) {
  int free_calls = 0;
  int typed_calls = 0;
  Pin type_free = NewCachedPin(Counting(&free_calls, 1), Sharing::kAcrossRuleSetTypes);
  Pin typed = NewCachedPin(Counting(&typed_calls, 2));
  Context pooled = WithCachePool(Context::Background());
  const Json anna = {{"name", "anna"}};
  const Json bea = {{"name", "bea"}};
  auto eval = [&](const char* type, const Json& data) {
    Context ctx = WithCache(context::WithRuleSetType(pooled, type), "A1", data);
    type_free(ctx, data);
    typed(ctx, data);
  };
  eval("index", anna);
  eval("link", anna);
  eval("deduplicate", anna);
  EXPECT_EQ(free_calls, 1);
  EXPECT_EQ(typed_calls, 3);

  // Other data: computed again, while a type that saw the old value keeps it.
  eval("consistency", bea);
  EXPECT_EQ(free_calls, 2);
  eval("index", bea);
  EXPECT_EQ(free_calls, 2);
  EXPECT_EQ(typed_calls, 4);

  // A change announced during an evaluation drops the shared values as well.
  Context search = WithCache(context::WithRuleSetType(pooled, "search"), "A1", bea);
  DataChanged(search, anna);
  eval("search", anna);
  EXPECT_EQ(free_calls, 3);

  // Without the data, or without a pool, nothing is shared.
  type_free(WithCache(context::WithRuleSetType(pooled, "x"), "A1"), anna);
  EXPECT_EQ(free_calls, 4);
  type_free(WithCache(Context::Background(), "A1", anna), anna);
  EXPECT_EQ(free_calls, 5);
}

TEST(CachedPinTest, TypesThatTookTheSharedValuesKeepThem) {
  int calls = 0;
  Pin type_free = NewCachedPin(
      [&calls](const Context&, const Json& data) {
        ++calls;
        return data.at("name");
      },
      Sharing::kAcrossRuleSetTypes);
  EXPECT_TRUE(SharedAcrossRuleSetTypes(type_free));
  EXPECT_FALSE(SharedAcrossRuleSetTypes(NewCachedPin(Counting(&calls, 2))));
  EXPECT_FALSE(SharedAcrossRuleSetTypes(Identity()));

  Context pooled = WithCachePool(Context::Background());
  const Json anna = {{"name", "anna"}};
  const Json bea = {{"name", "bea"}};
  auto ctx = [&](const char* type, const Json& data) {
    return WithCache(context::WithRuleSetType(pooled, type), "A1", data);
  };
  const Json first = type_free(ctx("index", anna), anna);
  EXPECT_EQ(first, "anna");
  // Link takes the shared values without calling the pin (twice: noted once).
  TookTypeFreeValues(ctx("link", anna));
  TookTypeFreeValues(ctx("link", anna));
  // Other data: link keeps what it took; a type that took nothing computes afresh.
  EXPECT_EQ(type_free(ctx("link", bea), bea), first);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(type_free(ctx("deduplicate", bea), bea), "bea");
  EXPECT_EQ(calls, 2);
}

// A cache taken from a pool stays whole after the pool's contexts are gone, with more values than
// its first table holds.
TEST(CachedPinTest, PoolCachesOutliveThePool) {
  int calls = 0;
  std::vector<Pin> pins;
  for (int i = 0; i < 300; ++i) pins.push_back(NewCachedPin(Counting(&calls, i)));
  std::shared_ptr<PinCache> cache;
  {
    Context pooled = WithCachePool(Context::Background());
    Context ctx = WithCache(context::WithRuleSetType(pooled, "link"), "A1", Json{{"a", 1}});
    for (const Pin& p : pins) p(ctx, nullptr);
    cache = Cache(ctx);
  }
  EXPECT_EQ(calls, 300);
  ASSERT_EQ(cache->size(), pins.size());
  std::vector<int> seen;
  for (const auto& [number, value] : *cache) seen.push_back(value->get<int>());
  std::sort(seen.begin(), seen.end());
  for (int i = 0; i < 300; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(CachedPinTest, NumbersAreUniqueAndConsecutive) {
  int calls = 0;
  Pins three =
      NewPins({"a", "b", "c"}, {Counting(&calls, 1), Counting(&calls, 2), Counting(&calls, 3)});
  Pins cached = Cached(three);
  Context ctx = WithCache(Context::Background(), "A1");
  for (const auto& [name, p] : cached) p(ctx, nullptr);
  auto cache = Cache(ctx);
  ASSERT_EQ(cache->size(), 3u);
  uint64_t lo = UINT64_MAX, hi = 0;
  for (const auto& [number, value] : *cache) {
    lo = std::min(lo, number);
    hi = std::max(hi, number);
  }
  EXPECT_EQ(hi - lo, 2u);
  EXPECT_EQ(Cache(Context::Background()), nullptr);
}

TEST(PinCacheTest, FindsEveryNumberThroughGrowthAndCollisions) {
  // Numbers that share their slot in every table size up to the largest reached, and runs of
  // consecutive ones, past several doublings of the table.
  std::vector<uint64_t> numbers;
  for (uint64_t i = 1; i <= 40; ++i) numbers.push_back(i);
  for (uint64_t i = 1; i <= 40; ++i) numbers.push_back(i * 1024 + 7);
  PinCache cache;
  EXPECT_EQ(cache.Find(1), nullptr);
  for (uint64_t n : numbers) cache.Set(n, std::make_shared<const Json>(n));
  cache.Set(7, std::make_shared<const Json>("seven"));          // replaced, in its place
  cache.SetIfAbsent(8, std::make_shared<const Json>("eight"));  // kept
  ASSERT_EQ(cache.size(), numbers.size());
  size_t i = 0;
  for (const auto& [number, value] : cache) {
    EXPECT_EQ(number, numbers[i]);
    EXPECT_EQ(*value, number == 7 ? Json("seven") : Json(number));
    ++i;
  }
  for (uint64_t n : numbers) {
    const std::shared_ptr<const Json>* found = cache.Find(n);
    ASSERT_NE(found, nullptr) << n;
    EXPECT_EQ(**found, n == 7 ? Json("seven") : Json(n));
  }
  EXPECT_EQ(cache.Find(41), nullptr);
  EXPECT_EQ(cache.Find(41 * 1024 + 7), nullptr);
  cache.clear();
  EXPECT_TRUE(cache.empty());
  EXPECT_EQ(cache.Find(7), nullptr);
  cache.SetIfAbsent(7, std::make_shared<const Json>(1));
  EXPECT_EQ(**cache.Find(7), Json(1));
}

TEST(RuleSetTypeContextTest, MissingAndSet) {
  EXPECT_EQ(ErrorOf([] { context::RuleSetType(Context::Background()); }),
            "missing rule set type context");
  EXPECT_EQ(context::RuleSetType(context::WithRuleSetType(Context::Background(), "link")), "link");
}

}  // namespace
}  // namespace ozt::pin

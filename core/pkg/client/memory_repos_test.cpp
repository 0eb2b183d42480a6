/*
 * Drives the in-memory entity, record and index repositories, and the counter of locked entities,
 * through their public calls. A test builds its own repository, writes to it and compares what it
 * reads back, mostly as whole rows or lists, so that a lost field or a changed order shows. Some
 * bulk calls exist both in a memory form and as an interface default; these run on the same data
 * and must agree, with PlainIndexRepo reaching the default for the index. No repository is shared
 * between tests, so they do not depend on the order they run in.
 */
#include "core/pkg/client/memory_repos.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/pkg/client/lockedentitiescache.h"
#include "core/pkg/e/e.h"
#include "platform/errors/errors.h"

namespace core::client::memory_repos_test {
namespace {

using platform::context::Context;
const Context kCtx = Context::Background();

TEST(MemoryEntityRepo, LockProtocol) {
  MemoryEntityRepo repo;
  // FindLocked creates the row when the entity is unknown and takes the lock in the same call, so
  // no Create is needed first.
  auto row = repo.FindLocked(kCtx, "e1", "L1");
  EXPECT_EQ(row.ID, "e1");
  EXPECT_EQ(row.Lock, "L1");
  // Taking the lock again under the same lock ID succeeds, so a holder may repeat the call.
  EXPECT_EQ(repo.FindLocked(kCtx, "e1", "L1").Lock, "L1");
  try {
    repo.FindLocked(kCtx, "e1", "L2");
    FAIL();
  } catch (const platform::errors::Error& err) {
    // The text names the lock that holds the entity, L1, not the refused L2.
    EXPECT_EQ(err.Text(), "zembrio.locked: entity e1 is already locked (L1)");
    EXPECT_TRUE(platform::errors::IsOfType(err, e::Locked()));
    auto id = platform::errors::ExtractProperty(err, e::EntityID());
    ASSERT_TRUE(id.has_value());
    // The property must hold a std::string exactly: any_cast throws std::bad_any_cast for any
    // other type, even one that converts to a string.
    EXPECT_EQ(std::any_cast<std::string>(*id), "e1");
  }
  repo.ReleaseLock(kCtx, "e1");
  EXPECT_EQ(repo.FindLocked(kCtx, "e1", "L2").Lock, "L2");

  // Unlike FindLocked, EnsureIsLocked does not create an unknown entity but throws, with another
  // error text than for a lock conflict.
  try {
    repo.EnsureIsLocked(kCtx, "missing", "L");
    FAIL();
  } catch (const platform::errors::Error& err) {
    EXPECT_EQ(err.Text(), "entity missing does not exist");
  }
  // The last field is the lock, and an empty one means free: L3 can take the row, after which L4
  // is refused.
  repo.Create(kCtx, {"free", "k", 1, "c", "u", ""});
  repo.EnsureIsLocked(kCtx, "free", "L3");
  EXPECT_EQ(repo.FindAllBy(kCtx, {"free"})[0].Lock, "L3");
  EXPECT_THROW(repo.EnsureIsLocked(kCtx, "free", "L4"), platform::errors::Error);
}

TEST(MemoryEntityRepo, ExactlyOneOfManyConcurrentLockersWins) {
  MemoryEntityRepo repo;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop changes it while the threads run; each thread thus
    // asks under a lock ID of its own. With a shared ID several could succeed, as the same holder
    // may lock again.
    threads.emplace_back([&, i] {
      try {
        repo.FindLocked(kCtx, "contended", "lock-" + std::to_string(i));
        ++wins;
      } catch (const platform::errors::Error&) {
      }
    });
  }
  // The threads use repo and wins by reference, so all must have ended before wins is read and the
  // locals go. Nobody releases the lock, so a late thread cannot win a second time.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
}

TEST(MemoryEntityRepo, FindersSkipUnknownAndUpdateCreates) {
  MemoryEntityRepo repo;
  repo.Create(kCtx, {"a", "", 0, "", "", ""});
  repo.Create(kCtx, {"b", "", 0, "", "", ""});
  // Rows follow the order asked, repeats included, and unknown IDs leave no gap: four IDs give a,
  // b, a. A caller must therefore match rows by ID, not by position.
  auto rows = repo.FindAllBy(kCtx, {"a", "missing", "b", "a"});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].ID, "a");
  EXPECT_EQ(rows[1].ID, "b");
  // Updating an unknown entity creates it; the creation field stays empty since Update is not
  // given one.
  repo.Update(kCtx, "new", "key", 4, "t");
  EXPECT_EQ(repo.FindAllBy(kCtx, {"new"})[0], (model::EntityEntry{"new", "key", 4, "", "t", ""}));
}

TEST(MemoryEntityRepo, RowsComeBackWhole) {
  // Rows are kept packed: every field, long and empty texts and any count survive each change.
  MemoryEntityRepo repo;
  const std::string long_key(200, 'k');
  model::EntityEntry row{"e", long_key, -3, "2026-01-02T03:04:05Z", "", "L"};
  repo.Create(kCtx, row);
  EXPECT_EQ(repo.FindAllBy(kCtx, {"e"}), std::vector<model::EntityEntry>{row});
  // The long key shrinks to two characters and the count goes from -3 to 2^40, beyond 32 bits.
  // Fields that Update is not given, the creation time and the lock, must stay as they were.
  repo.Update(kCtx, "e", "k2", int64_t{1} << 40, "u2");
  row.S3Key = "k2";
  row.RecordCount = int64_t{1} << 40;
  row.Updated = "u2";
  // Asking with L succeeds only because Update kept that lock, and locking again must leave the
  // rest of the row alone.
  EXPECT_EQ(repo.FindLocked(kCtx, "e", "L"), row);
  repo.ReleaseLock(kCtx, "e");
  row.Lock = "";
  EXPECT_EQ(repo.FindAllBy(kCtx, {"e"}), std::vector<model::EntityEntry>{row});
  repo.ReleaseLock(kCtx, "new");  // an unknown entity gets a bare row
  EXPECT_EQ(repo.FindAllBy(kCtx, {"new"})[0], (model::EntityEntry{"new", "", 0, "", "", ""}));

  MemoryRecordRepo records;
  model::RecordEntry record{"r", 7, "e", "c", "u"};
  records.Create(kCtx, record);
  // Only the location and the update time change; version 7 and the creation text c stay.
  records.UpdateLocation(kCtx, "r", "e2", "u2");
  EXPECT_EQ(records.FindAllBy(kCtx, {"r"})[0], (model::RecordEntry{"r", 7, "e2", "c", "u2"}));
}

TEST(MemoryIndexRepo, SetSemanticsAndEmptiedKeysStay) {
  MemoryIndexRepo repo;
  repo.Create(kCtx, "k", {"a", "b"});
  repo.Create(kCtx, "k", {"b", "c"});
  // An unknown key yields no item at all, whereas a key whose values were all deleted still yields
  // one with no records.
  auto items = repo.FindAllBy(kCtx, {"k", "none"});
  ASSERT_EQ(items.size(), 1u);
  std::vector<std::string> got = items[0].Records;
  // Sorted first, so this test checks only which values are held, not their order.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  // A value the key does not hold, zz, is ignored.
  repo.Delete(kCtx, "k", {"a", "b", "c", "zz"});
  items = repo.FindAllBy(kCtx, {"k"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0].Records.empty());
}

TEST(MemoryIndexRepo, APopularKeyKeepsEachValueOnceInOrderThroughDeletes) {
  // Long enough that "already there?" is answered by the key's hash set, not a scan.
  MemoryIndexRepo repo;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    std::string v = "r" + std::to_string(i);
    // Repeats within one call and against earlier calls both count: each round gives its new value
    // twice and r0 again, yet adds one value, so 40 rounds leave 40.
    repo.Create(kCtx, "popular", {v, v, "r0"});
    want.push_back(v);
  }
  EXPECT_EQ(repo.FindAllBy(kCtx, {"popular"})[0].Records, want);
  repo.Delete(kCtx, "popular", {"r3", "r30"});
  repo.Create(kCtx, "popular", {"r3", "r5"});  // r3 comes back at the end, r5 stays where it is
  // The higher position goes first: erasing position 3 before would move r30 down to 29.
  want.erase(want.begin() + 30);
  want.erase(want.begin() + 3);
  want.push_back("r3");
  EXPECT_EQ(repo.FindAllBy(kCtx, {"popular"})[0].Records, want);
}

TEST(MemoryIndexRepo, KeysOfEveryPartComeBackInTheOrderAsked) {
  // Many more keys than the table has parts, so that every part holds some.
  MemoryIndexRepo repo;
  std::vector<std::string> asked;
  std::vector<IndexItem> want;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = "k" + std::to_string(i);
    repo.Create(kCtx, key, {"v" + std::to_string(i)});
    // Every seventh key is emptied but stays known, so it still has to be found, with no values.
    if (i % 7 == 0) repo.Delete(kCtx, key, {"v" + std::to_string(i)});
  }
  for (int i = 1999; i >= 0; i -= 3) {
    asked.push_back("k" + std::to_string(i));
    // asked.back() must be read before the missing key is appended below. The first key expected
    // without values is k1981, as 1981 is 7 times 283.
    want.push_back(
        IndexItem{asked.back(), i % 7 == 0 ? std::vector<std::string>{}
                                           : std::vector<std::string>{"v" + std::to_string(i)}});
    asked.push_back("missing" + std::to_string(i));
  }
  EXPECT_EQ(repo.FindAllBy(kCtx, asked), want);
}

// Passes everything to a memory repository but leaves FindAllViews to the interface's default.
class PlainIndexRepo : public IndexRepo {
 public:
  void Create(const Context& ctx, const std::string& key,
              const std::vector<std::string>& values) override {
    inner.Create(ctx, key, values);
  }
  void Delete(const Context& ctx, const std::string& key,
              const std::vector<std::string>& values) override {
    inner.Delete(ctx, key, values);
  }
  std::vector<IndexItem> FindAllBy(const Context& ctx,
                                   const std::vector<std::string>& keys) override {
    return inner.FindAllBy(ctx, keys);
  }
  // Public so that a test can call the memory form directly on the same data as the default.
  MemoryIndexRepo inner;
};

// The items of FindAllViews as FindAllBy gives them.
std::vector<IndexItem> AsItems(const IndexItemViews& views, const std::vector<std::string>& keys) {
  std::vector<IndexItem> out;
  for (const IndexItemViews::Item& item : views.items) {
    // item.key is a position in the keys asked, not a key, so keys must be the very list the views
    // were asked with. at() throws when a position is out of range.
    out.push_back({keys.at(item.key), {}});
    // An item's values are the half-open range from begin to end in the shared list; equal bounds
    // mean a key with no values.
    for (size_t i = item.begin; i < item.end; ++i) {
      out.back().Records.emplace_back(views.values.at(i));
    }
  }
  return out;
}

TEST(MemoryIndexRepo, ViewsAnswerAsFindAllBy) {
  PlainIndexRepo repo;
  std::vector<std::string> popular;
  for (int i = 0; i < 100; ++i) popular.push_back("r" + std::to_string(i) + ":part");
  repo.Create(kCtx, "popular", popular);
  // Values of any bytes, and one longer than a one-byte length.
  repo.Create(kCtx, "odd", {std::string("a\0b", 3), std::string(300, 'x'), ""});
  repo.Create(kCtx, "emptied", {"v"});
  repo.Delete(kCtx, "emptied", {"v"});
  const std::vector<std::string> keys = {"none", "odd", "popular", "emptied", "odd", "none"};
  // These views point into keys, which must outlive them.
  const std::vector<std::string_view> asked(keys.begin(), keys.end());
  const std::vector<IndexItem> want = repo.FindAllBy(kCtx, keys);
  // Both mentions of odd, popular and emptied answer; the two of none do not.
  ASSERT_EQ(want.size(), 4u);
  // Moving the answer keeps its views.
  IndexItemViews packed = repo.inner.FindAllViews(kCtx, asked);
  const IndexItemViews moved = std::move(packed);
  EXPECT_EQ(AsItems(moved, keys), want);
  EXPECT_EQ(AsItems(repo.FindAllViews(kCtx, asked), keys), want);  // the interface's default
  EXPECT_TRUE(repo.inner.FindAllViews(kCtx, {}).items.empty());
}

TEST(MemoryIndexRepo, ReverseKeysAsViewsWriteWhatStringsWrite) {
  const std::map<std::string, std::vector<std::string>> values_by_key = {
      {"k1", {"r1:a", "r2:b"}}, {"k2", {"r1:c"}}, {"k3", {}}};
  // r1 names k1 twice, and it must be stored once.
  const std::map<std::string, std::vector<std::string_view>> keys_by_id = {
      {"r1", {"k1", "k2", "k1"}}, {"r2", {"k1"}}};
  MemoryIndexRepo own;  // its own form
  MemoryReverseIndexRepo own_reverse;
  PlainIndexRepo plain;  // the interface's default: strings, then CreateAllWithReverse
  MemoryReverseIndexRepo plain_reverse;
  own_reverse.Create(kCtx, "r1", {"k0"});  // added to, not replaced
  plain_reverse.Create(kCtx, "r1", {"k0"});
  own.CreateAllWithReverseViews(kCtx, values_by_key, own_reverse, keys_by_id);
  plain.CreateAllWithReverseViews(kCtx, values_by_key, plain_reverse, keys_by_id);
  const std::vector<std::string> keys = {"k1", "k2", "k3"};
  // k3 comes with no values; the two forms must agree on whether it then yields an item.
  EXPECT_EQ(own.FindAllBy(kCtx, keys), plain.FindAllBy(kCtx, keys));
  EXPECT_EQ(own.FindAllBy(kCtx, {"k1"})[0].Records, (std::vector<std::string>{"r1:a", "r2:b"}));
  // The stored k0 stays first, then k1 and k2 follow in the order given, without the second k1.
  EXPECT_EQ(own_reverse.Find(kCtx, "r1"), (ReverseIndexItem{"r1", {"k0", "k1", "k2"}}));
  EXPECT_EQ(own_reverse.Find(kCtx, "r1"), plain_reverse.Find(kCtx, "r1"));
  EXPECT_EQ(own_reverse.Find(kCtx, "r2"), (ReverseIndexItem{"r2", {"k1"}}));
  EXPECT_EQ(plain_reverse.Find(kCtx, "r2"), (ReverseIndexItem{"r2", {"k1"}}));
}

TEST(MemoryReverseIndexRepo, FindUnknownIsEmpty) {
  MemoryReverseIndexRepo repo;
  // An unknown record gives a default item, without even its ID, rather than an error.
  EXPECT_EQ(repo.Find(kCtx, "r"), ReverseIndexItem{});
  repo.Create(kCtx, "r", {"k1", "k1", "k2"});
  EXPECT_EQ(repo.Find(kCtx, "r").MatchingKeys, (std::vector<std::string>{"k1", "k2"}));
  repo.Create(kCtx, "r", {"k3", "k2"});  // a union: stored keys first
  EXPECT_EQ(repo.Find(kCtx, "r"), (ReverseIndexItem{"r", {"k1", "k2", "k3"}}));
  repo.Delete(kCtx, "r");
  EXPECT_EQ(repo.Find(kCtx, "r"), ReverseIndexItem{});
}

TEST(MemoryRecordRepo, UpdateLocationCreatesVersionZero) {
  MemoryRecordRepo repo;
  repo.UpdateLocation(kCtx, "r", "e", "t");
  EXPECT_EQ(repo.FindAllBy(kCtx, {"r"})[0], (model::RecordEntry{"r", 0, "e", "", "t"}));
  repo.Delete(kCtx, "r");
  // Deleting a record that is already gone is no error.
  repo.Delete(kCtx, "r");
  EXPECT_TRUE(repo.FindAllBy(kCtx, {"r"}).empty());
}

TEST(MemoryRecordRepo, LocationsAreThoseOfTheRowsFound) {
  MemoryRecordRepo repo;
  // Locations of different lengths, so that a misread packed row shows.
  repo.Create(kCtx, model::RecordEntry{"a", 3, "entity-1", "c", "u"});
  repo.Create(kCtx, model::RecordEntry{"b", 0, "e2", "", ""});
  repo.Create(kCtx, model::RecordEntry{"c", 200, "entity-1", "c", "u"});
  repo.Create(kCtx, model::RecordEntry{"d", 1, "", "c", "u"});
  // Covers no IDs, only unknown ones, repeats, and d, whose location is empty.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"x"}, {"c", "a", "b"}, {"b", "x", "a", "b", "d", "c"}, {"d", "d"},
  };
  // The qualified call below bypasses virtual dispatch and runs the base class's form, which
  // serves as the reference.
  for (const auto& ids : cases) {
    RecordRepo::Locations got = repo.FindLocations(kCtx, ids);
    // The same as from the rows themselves.
    RecordRepo::Locations want = repo.RecordRepo::FindLocations(kCtx, ids);
    EXPECT_EQ(got.found, want.found) << ids.size();
    EXPECT_EQ(got.distinct, want.distinct) << ids.size();
  }
  // Five IDs give two locations: b is asked twice, x is unknown, and a and c share entity-1.
  EXPECT_EQ(repo.FindLocations(kCtx, {"b", "x", "a", "b", "c"}).distinct,
            (std::vector<std::string>{"e2", "entity-1"}));
}

TEST(LockedEntitiesCache, WithoutDecayCacheNothingIsProbablyLocked) {
  // With a null decay cache, Increment is accepted but counts nothing, so Peek stays at 0.
  LockedEntitiesCache c(nullptr, INT64_MAX);
  c.Increment("e");
  EXPECT_EQ(c.Peek("e"), 0);
  EXPECT_FALSE(c.IsProbablyLocked("e"));
  auto decay = std::make_shared<decay::Cache>(0, std::chrono::hours(1));
  LockedEntitiesCache counting(decay, 1);
  // With 1 as the second argument, a single Increment is enough for both checks.
  counting.Increment("e");
  EXPECT_TRUE(counting.IsProbablyLockedLookAhead("e"));
  // Switches off the look-ahead check alone; the count stays, so the plain check still answers
  // true.
  counting.DisableLookAhead();
  EXPECT_FALSE(counting.IsProbablyLockedLookAhead("e"));
  EXPECT_TRUE(counting.IsProbablyLocked("e"));
}

}  // namespace
}  // namespace core::client::memory_repos_test

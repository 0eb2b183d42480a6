// One suite for the row and index repository contracts, run against the in-memory repositories
// and the persistent ones, so that the core meets the same behaviour in both modes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "core/pkg/client/memory_repos.h"
#include "core/pkg/e/e.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded::contract_test {
namespace {

using core::model::EntityEntry;
using core::model::RecordEntry;
using platform::errors::Error;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

const Context kCtx = Context::Background();

struct MemoryRepos {
  std::shared_ptr<core::client::EntityRepo> entities =
      std::make_shared<core::client::MemoryEntityRepo>();
  std::shared_ptr<core::client::RecordRepo> records =
      std::make_shared<core::client::MemoryRecordRepo>();
  std::shared_ptr<core::client::IndexRepo> index =
      std::make_shared<core::client::MemoryIndexRepo>();
  std::shared_ptr<core::client::ReverseIndexRepo> reverse =
      std::make_shared<core::client::MemoryReverseIndexRepo>();
};

struct PersistentRepos {
  testing::TempDir dir;
  std::shared_ptr<Store> store = Open(dir.path());
  std::shared_ptr<core::client::EntityRepo> entities = NewEntityRepo(store);
  std::shared_ptr<core::client::RecordRepo> records = NewRecordRepo(store);
  std::shared_ptr<core::client::IndexRepo> index = NewIndexRepo(store);
  std::shared_ptr<core::client::ReverseIndexRepo> reverse = NewReverseIndexRepo(store);
};

template <typename Repos>
class RepoContract : public ::testing::Test {
 protected:
  Repos repos_;
};

using Implementations = ::testing::Types<MemoryRepos, PersistentRepos>;
class ImplementationNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, MemoryRepos> ? "Memory" : "Persistent";
  }
};
TYPED_TEST_SUITE(RepoContract, Implementations, ImplementationNames);

// The text of the error that call throws; fails the test when it throws none.
template <typename F>
Error Failure(F&& call) {
  try {
    call();
  } catch (const Error& err) {
    return err;
  }
  ADD_FAILURE() << "no error";
  return Error("no error");
}

void ExpectLocked(const Error& err, const std::string& id, const std::string& holder) {
  EXPECT_EQ(err.Text(), "zembrio.locked: entity " + id + " is already locked (" + holder + ")");
  EXPECT_TRUE(platform::errors::IsOfType(err, core::e::Locked()));
  auto property = platform::errors::ExtractProperty(err, core::e::EntityID());
  ASSERT_TRUE(property.has_value());
  EXPECT_EQ(std::any_cast<std::string>(*property), id);
}

// Index values of the asked keys by key; a key without values counts as absent, and the order
// of values is not part of the contract.
std::map<std::string, std::vector<std::string>> Values(core::client::IndexRepo& repo,
                                                       const std::vector<std::string>& keys) {
  std::map<std::string, std::vector<std::string>> out;
  for (auto& item : repo.FindAllBy(kCtx, keys)) {
    std::sort(item.Records.begin(), item.Records.end());
    if (!item.Records.empty()) out[item.MatchingKey] = item.Records;
  }
  return out;
}

TYPED_TEST(RepoContract, EntityLockStates) {
  auto& repo = *this->repos_.entities;
  // No entry: FindLocked creates one with the ID and the lock only.
  EXPECT_EQ(repo.FindLocked(kCtx, "e1", "L"), (EntityEntry{"e1", "", 0, "", "", "L"}));
  // Held by L: L again succeeds, M fails naming the holder and leaves the lock.
  EXPECT_EQ(repo.FindLocked(kCtx, "e1", "L").Lock, "L");
  repo.EnsureIsLocked(kCtx, "e1", "L");
  ExpectLocked(Failure([&] { repo.FindLocked(kCtx, "e1", "M"); }), "e1", "L");
  ExpectLocked(Failure([&] { repo.EnsureIsLocked(kCtx, "e1", "M"); }), "e1", "L");
  // Update keeps the lock; ReleaseLock frees it whoever holds it.
  repo.Update(kCtx, "e1", "key-1", 3, "t1");
  EXPECT_THAT(repo.FindAllBy(kCtx, {"e1"}),
              ElementsAre(EntityEntry{"e1", "key-1", 3, "", "t1", "L"}));
  repo.ReleaseLock(kCtx, "e1");
  repo.EnsureIsLocked(kCtx, "e1", "M");
  EXPECT_EQ(repo.FindAllBy(kCtx, {"e1"})[0].Lock, "M");

  // EnsureIsLocked never creates; ReleaseLock and Update do, with the ID only.
  EXPECT_EQ(Failure([&] { repo.EnsureIsLocked(kCtx, "none", "L"); }).Text(),
            "entity none does not exist");
  repo.ReleaseLock(kCtx, "r");
  repo.Update(kCtx, "u", "key-u", 2, "t2");
  EXPECT_THAT(
      repo.FindAllBy(kCtx, {"r", "u", "none"}),
      ElementsAre(EntityEntry{"r", "", 0, "", "", ""}, EntityEntry{"u", "key-u", 2, "", "t2", ""}));

  // Create replaces an entry whole, lock included; Delete takes the lock with it.
  repo.Create(kCtx, {"e1", "key-2", 5, "c", "u", ""});
  EXPECT_THAT(repo.FindAllBy(kCtx, {"e1"}),
              ElementsAre(EntityEntry{"e1", "key-2", 5, "c", "u", ""}));
  repo.FindLocked(kCtx, "e1", "L");
  repo.Delete(kCtx, "e1");
  repo.Delete(kCtx, "e1");
  EXPECT_EQ(repo.FindLocked(kCtx, "e1", "M"), (EntityEntry{"e1", "", 0, "", "", "M"}));
}

TYPED_TEST(RepoContract, EntityFindAllByKeepsOrderAndSkipsUnknown) {
  auto& repo = *this->repos_.entities;
  repo.Create(kCtx, {"a", "ka", 1, "c", "u", ""});
  repo.Create(kCtx, {"b", "kb", 2, "c", "u", "L"});
  auto rows = repo.FindAllBy(kCtx, {"b", "missing", "a", "b"});
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.ID);
  EXPECT_THAT(ids, ElementsAre("b", "a", "b"));
  EXPECT_EQ(rows[0], (EntityEntry{"b", "kb", 2, "c", "u", "L"}));
  EXPECT_TRUE(repo.FindAllBy(kCtx, {}).empty());
}

TYPED_TEST(RepoContract, ExactlyOneOfManyRacingLockersWins) {
  auto& repo = *this->repos_.entities;
  constexpr int kThreads = 24;
  for (int round = 0; round < 3; ++round) {
    std::string id = "contended-" + std::to_string(round);
    std::atomic<int> wins{0};
    std::atomic<bool> go{false};
    std::vector<std::string> holders(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        std::string lock = "lock-" + std::to_string(i);
        try {
          repo.FindLocked(kCtx, id, lock);
          ++wins;
          holders[i] = lock;
        } catch (const Error& err) {
          ASSERT_TRUE(platform::errors::IsOfType(err, core::e::Locked())) << err.Text();
        }
      });
    }
    go = true;
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1);
    auto winner = std::find_if(holders.begin(), holders.end(), [](auto& h) { return !h.empty(); });
    EXPECT_EQ(repo.FindAllBy(kCtx, {id})[0].Lock, *winner);
  }
}

TYPED_TEST(RepoContract, RecordRows) {
  auto& repo = *this->repos_.records;
  repo.Create(kCtx, {"r1", 2, "e1", "c1", "u1"});
  repo.Create(kCtx, {"r2", 0, "e2", "c2", "u2"});
  // Create replaces whole; UpdateLocation keeps version and created time.
  repo.Create(kCtx, {"r1", 3, "e1", "c3", "u3"});
  repo.UpdateLocation(kCtx, "r1", "e9", "u4");
  // A missing row is created with version 0 and no created time.
  repo.UpdateLocation(kCtx, "r3", "e3", "u5");
  EXPECT_THAT(
      repo.FindAllBy(kCtx, {"r3", "missing", "r1", "r3"}),
      ElementsAre(RecordEntry{"r3", 0, "e3", "", "u5"}, RecordEntry{"r1", 3, "e9", "c3", "u4"},
                  RecordEntry{"r3", 0, "e3", "", "u5"}));
  repo.Delete(kCtx, "r2");
  repo.Delete(kCtx, "r2");
  EXPECT_TRUE(repo.FindAllBy(kCtx, {"r2"}).empty());
  EXPECT_TRUE(repo.FindAllBy(kCtx, {}).empty());
}

TYPED_TEST(RepoContract, IndexIsASetOfPairsPerKey) {
  auto& repo = *this->repos_.index;
  repo.Create(kCtx, "k1", {"r9", "r10"});
  repo.Create(kCtx, "k1", {"r10", "r11"});
  repo.Create(kCtx, "k2", {});
  repo.Create(kCtx, "k3", {"r1"});
  EXPECT_EQ(Values(repo, {"k1", "k2", "k3", "none"}),
            (std::map<std::string, std::vector<std::string>>{{"k1", {"r10", "r11", "r9"}},
                                                             {"k3", {"r1"}}}));
  // Deleting absent pairs or an empty list is no error.
  repo.Delete(kCtx, "k1", {"r9", "absent"});
  repo.Delete(kCtx, "none", {"r1"});
  repo.Delete(kCtx, "k1", {});
  repo.Delete(kCtx, "k3", {"r1"});
  EXPECT_EQ(Values(repo, {"k3", "k1"}),
            (std::map<std::string, std::vector<std::string>>{{"k1", {"r10", "r11"}}}));
  EXPECT_TRUE(repo.FindAllBy(kCtx, {}).empty());
  // Items follow the order of the asked keys.
  auto items = repo.FindAllBy(kCtx, {"k1", "k3", "none"});
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(items[0].MatchingKey, "k1");
}

// The views answer what FindAllBy does: the keys asked in their order (a key asked twice answers
// twice), values of any bytes, none for a key without values.
TYPED_TEST(RepoContract, IndexViewsAnswerAsFindAllBy) {
  auto& repo = *this->repos_.index;
  std::vector<std::string> popular;
  for (int i = 0; i < 100; ++i) popular.push_back("r" + std::to_string(i) + ":part");
  repo.Create(kCtx, "popular", popular);
  repo.Create(kCtx, "odd", {std::string("\xff\x01") + "b", std::string(300, 'x'), "a"});
  repo.Create(kCtx, "emptied", {"v"});
  repo.Delete(kCtx, "emptied", {"v"});
  repo.Create(kCtx, "popular2", {"p"});  // its key begins with another key asked
  const std::vector<std::string> keys = {"none", "odd",      "popular", "emptied",
                                         "odd",  "popular2", "none"};
  const std::vector<std::string_view> asked(keys.begin(), keys.end());
  const std::vector<core::client::IndexItem> want = repo.FindAllBy(kCtx, keys);
  ASSERT_GE(want.size(), 4u);  // the in-memory index may answer the emptied key, with no values
  core::client::IndexItemViews views = repo.FindAllViews(kCtx, asked);
  const core::client::IndexItemViews moved = std::move(views);  // the views stay valid
  std::vector<core::client::IndexItem> got;
  for (const auto& item : moved.items) {
    got.push_back({keys.at(item.key), {}});
    for (size_t i = item.begin; i < item.end; ++i) got.back().Records.emplace_back(moved.values[i]);
  }
  EXPECT_EQ(got, want);
  EXPECT_TRUE(repo.FindAllViews(kCtx, {}).items.empty());
}

TYPED_TEST(RepoContract, ConcurrentIndexWritersAllLand) {
  auto& repo = *this->repos_.index;
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      repo.Create(kCtx, "shared", {"v" + std::to_string(i)});
      repo.Create(kCtx, "own" + std::to_string(i), {"a", "b"});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(Values(repo, {"shared"})["shared"].size(), static_cast<size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_THAT(Values(repo, {"own" + std::to_string(i)}).begin()->second, ElementsAre("a", "b"));
  }
}

TYPED_TEST(RepoContract, ReverseIndex) {
  auto& repo = *this->repos_.reverse;
  EXPECT_EQ(repo.Find(kCtx, "r1"), core::client::ReverseIndexItem{});
  repo.Create(kCtx, "r1", {"k2", "k1", "k2"});
  repo.Create(kCtx, "r1", {});
  repo.Create(kCtx, "r1:1", {"k3"});
  auto item = repo.Find(kCtx, "r1");
  EXPECT_EQ(item.ID, "r1");
  EXPECT_THAT(item.MatchingKeys, UnorderedElementsAre("k1", "k2"));
  repo.Delete(kCtx, "r1");
  repo.Delete(kCtx, "never");
  EXPECT_EQ(repo.Find(kCtx, "r1"), core::client::ReverseIndexItem{});
  EXPECT_THAT(repo.Find(kCtx, "r1:1").MatchingKeys, ElementsAre("k3"));
}

}  // namespace
}  // namespace server::internal::embedded::contract_test

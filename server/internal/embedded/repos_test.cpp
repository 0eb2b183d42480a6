// What the persistent repositories do beyond the shared contract: the stored form, byte order,
// the refusal of zero bytes in keys, and the errors of damaged entries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "core/pkg/client/storedamage.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/planrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded::repos_test {
namespace {

using core::model::EntityEntry;
using core::model::RecordEntry;
using platform::errors::Error;
using ::testing::ElementsAre;
using ::testing::StartsWith;

const Context kCtx = Context::Background();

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

class PersistentRepos : public ::testing::Test {
 protected:
  std::optional<std::string> Raw(const std::string& key) {
    std::optional<std::string> value;
    ReadSnapshot(*store_, [&](Txn& txn) { value = txn.Get(key); });
    return value;
  }
  void PutRaw(const std::string& key, const std::string& value) {
    WriteBatch(*store_, [&](Txn& txn) { txn.Put(key, value); });
  }
  std::vector<std::string> AllKeys() {
    std::vector<std::string> keys;
    ReadSnapshot(*store_, [&](Txn& txn) {
      txn.ForEachKey("", [&](std::string_view key) { keys.emplace_back(key); });
    });
    return keys;
  }

  testing::TempDir dir_;
  std::shared_ptr<Store> store_ = Open(dir_.path());
  EntityRepo entities_{store_};
  RecordRepo records_{store_};
  IndexRepo index_{store_};
  ReverseIndexRepo reverse_{store_};
};

TEST_F(PersistentRepos, StoredFormAndKeyLayout) {
  entities_.Create(kCtx, {"e<1>", "2024/a&b.jsonl", 3, "c", "u", ""});
  EXPECT_FALSE(entities_.FindLocked(kCtx, "e2", "L").conflict());
  records_.Create(kCtx, {"r1", 2, "e<1>", "c", "u"});
  index_.Create(kCtx, "rule:k", {"r1:2"});
  reverse_.Create(kCtx, "r1:2", {"rule:k"});
  EXPECT_EQ(Raw("entity/e<1>"),
            R"({"id":"e\u003c1\u003e","s3Key":"2024/a\u0026b.jsonl","recordCount":3,)"
            R"("created":"c","updated":"u"})");
  // The lock is held in memory, not in the row.
  EXPECT_EQ(Raw("entity/e2"),
            R"({"id":"e2","s3Key":"","recordCount":0,"created":"","updated":""})");
  EXPECT_EQ(Raw("record/r1"),
            R"({"id":"r1","version":2,"location":"e\u003c1\u003e","created":"c","updated":"u"})");
  using namespace std::string_literals;
  EXPECT_THAT(AllKeys(), ElementsAre("entity/e2", "entity/e<1>", "idx/rule:k\0r1:2"s, "record/r1",
                                     "ridx/r1:2\0"s));
  EXPECT_EQ(Raw("idx/rule:k\0r1:2"s), "");
  EXPECT_EQ(Raw("ridx/r1:2\0"s), "rule:k\0"s);
}

// A lock in a row (as older programs stored them) is not read: no run of this process holds it.
TEST_F(PersistentRepos, EntriesAreReadLeniently) {
  PutRaw("entity/e", R"({"ID":"e","S3KEY":"k","extra":[1],"LockConstraint":"L"})");
  PutRaw("record/r", R"({"Location":"e","id":"r"})");
  EXPECT_THAT(entities_.FindAllBy(kCtx, {"e"}), ElementsAre(EntityEntry{"e", "k", 0, "", "", ""}));
  EXPECT_EQ(*entities_.FindLocked(kCtx, "e", "M"), (EntityEntry{"e", "k", 0, "", "", "M"}));
  EXPECT_THAT(records_.FindAllBy(kCtx, {"r"}), ElementsAre(RecordEntry{"r", 0, "e", "", ""}));
}

// Entries are remembered as read or written, but what is read is always what the stored text
// says: a text changed beneath the repository is decoded again.
TEST_F(PersistentRepos, RememberedEntriesFollowTheStoredText) {
  EXPECT_FALSE(entities_.FindLocked(kCtx, "e", "L").conflict());
  PutRaw("entity/e", R"({"id":"e","s3Key":"k2","lockConstraint":"M"})");
  EXPECT_THAT(entities_.FindAllBy(kCtx, {"e"}),
              ElementsAre(EntityEntry{"e", "k2", 0, "", "", "L"}));
  EXPECT_NE(entities_.EnsureIsLocked(kCtx, "e", "M"), std::nullopt);
  entities_.Update(kCtx, "f", "dir/\xc3\xa4.jsonl", 2, "t");
  EXPECT_FALSE(entities_.FindLocked(kCtx, "f", "L").conflict());
  EXPECT_THAT(entities_.FindAllBy(kCtx, {"f"}),
              ElementsAre(EntityEntry{"f", "dir/\xc3\xa4.jsonl", 2, "", "t", "L"}));
}

TEST_F(PersistentRepos, DamagedEntriesFailTheWholeCallAsDamageAndWriteNothing) {
  PutRaw("entity/bad", "{\"recordCount\":\"x\"}");
  PutRaw("record/bad", "[");
  entities_.Create(kCtx, {"good", "", 0, "", "", ""});
  const struct {
    std::function<void()> call;
    const char* text;
  } kCases[] = {
      {[&] {
         entities_.FindAllBy(kCtx, {"good", "bad"});
       },
       "the store is damaged: the row of entity bad does not decode: "},
      {[&] { (void)entities_.FindLocked(kCtx, "bad", "L"); },
       "the store is damaged: the row of entity bad does not decode: "},
      {[&] { records_.UpdateLocation(kCtx, "bad", "e", "t"); },
       "the store is damaged: the row of record bad does not decode: "},
      {[&] { records_.FindAllBy(kCtx, {"bad"}); },
       "the store is damaged: the row of record bad does not decode: "},
  };
  for (const auto& c : kCases) {
    const platform::errors::Error err = Failure(c.call);
    EXPECT_THAT(err.Text(), StartsWith(c.text));
    EXPECT_TRUE(core::client::IsStoreDamaged(err)) << err.Text();
  }
  EXPECT_EQ(Raw("entity/bad"), "{\"recordCount\":\"x\"}");
  EXPECT_EQ(Raw("record/bad"), "[");
}

TEST_F(PersistentRepos, ScansReturnByteOrderAndOnlyTheirOwnPrefix) {
  index_.Create(kCtx, "k", {"r9", "r10"});
  index_.Create(kCtx, "k2", {"x"});  // shares the bytes "k" but not the separator
  index_.Create(kCtx, "gone", {"r1"});
  index_.Delete(kCtx, "gone", {"r1"});
  index_.Create(kCtx, "", {"e"});  // an empty key's pairs lie outside the pairs' filters
  EXPECT_EQ(index_.FindAllBy(kCtx, {"gone", "k", "absent"}),
            (std::vector<core::client::IndexItem>{{"k", {"r10", "r9"}}}));
  EXPECT_EQ(
      index_.FindAllBy(kCtx, {"k", "", "k2"}),
      (std::vector<core::client::IndexItem>{{"k", {"r10", "r9"}}, {"", {"e"}}, {"k2", {"x"}}}));
  reverse_.Create(kCtx, "r1", {"b", "a"});
  reverse_.Create(kCtx, "r10", {"c"});
  EXPECT_EQ(reverse_.Find(kCtx, "r1"), (core::client::ReverseIndexItem{"r1", {"a", "b"}}));
  reverse_.Delete(kCtx, "r1");
  EXPECT_EQ(reverse_.Find(kCtx, "r10"), (core::client::ReverseIndexItem{"r10", {"c"}}));
}

// A record's keys are one entry that grows by merging, and stay readable across a reopen (which
// writes the merged entries to a data file); pairs of the older form are read with it and removed
// with it.
TEST_F(PersistentRepos, AReverseEntryGrowsAndIsReadWithPairsOfTheOlderForm) {
  using namespace std::string_literals;
  reverse_.Create(kCtx, "r", {"b", "a", "b"});
  index_.CreateAllWithReverse(kCtx, {{"c", {"r"}}}, reverse_, {{"r", {"c", "a"}}});
  PutRaw(RIndexPairKey("r", "d"), "");
  PutRaw(RIndexPairKey("r", "a"), "");
  reverse_.Create(kCtx, "r0", {"x"});
  const core::client::ReverseIndexItem want{"r", {"a", "b", "c", "d"}};
  EXPECT_EQ(reverse_.Find(kCtx, "r"), want);
  store_->Close();
  store_ = Open(dir_.path());
  ReverseIndexRepo reverse{store_};
  EXPECT_EQ(reverse.Find(kCtx, "r"), want);
  EXPECT_EQ(Raw("ridx/r\0"s), "a\0b\0c\0"s);
  reverse.Delete(kCtx, "r");
  EXPECT_EQ(reverse.Find(kCtx, "r"), core::client::ReverseIndexItem{});
  EXPECT_THAT(AllKeys(), ElementsAre("idx/c\0r"s, "ridx/r0\0"s));
}

TEST_F(PersistentRepos, KeysHoldingAZeroByteAreRefusedBeforeAnythingIsWritten) {
  using namespace std::string_literals;
  const std::string nul = "a\0b"s;
  struct Case {
    std::string name;
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"index value",
       [&] {
         index_.Create(kCtx, "k", {"ok", nul});
       },
       R"(index value "a\x00b" holds a zero byte)"},
      {"matching key", [&] { index_.FindAllBy(kCtx, {nul}); },
       R"(matching key "a\x00b" holds a zero byte)"},
      {"reverse key",
       [&] {
         reverse_.Create(kCtx, "r", {"ok", nul});
       },
       R"(matching key "a\x00b" holds a zero byte)"},
      // The index pairs and the reverse-index pairs of a record go in one write: a bad reverse
      // key keeps the index pairs out as well.
      {"reverse key with the index",
       [&] {
         index_.CreateAllWithReverse(kCtx, {{"k", {"r"}}}, reverse_, {{"r", {"k", nul}}});
       },
       R"(matching key "a\x00b" holds a zero byte)"},
      {"reference", [&] { reverse_.Find(kCtx, nul); },
       R"(record reference "a\x00b" holds a zero byte)"},
      {"record",
       [&] {
         records_.Create(kCtx, {nul, 0, "e", "", ""});
       },
       R"(record ID "a\x00b" holds a zero byte)"},
      {"entity", [&] { (void)entities_.FindLocked(kCtx, nul, "L"); },
       R"(entity ID "a\x00b" holds a zero byte)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Failure(c.call).Text(), c.message) << c.name;
  }
  EXPECT_THAT(AllKeys(), ::testing::IsEmpty());
}

TEST_F(PersistentRepos, CountStepsThroughRecordRowsOnly) {
  EXPECT_EQ(records_.Count(kCtx), 0);
  records_.Create(kCtx, {"r1", 0, "e", "", ""});
  records_.Create(kCtx, {"r2", 0, "e", "", ""});
  records_.UpdateLocation(kCtx, "r1", "f", "t");
  entities_.Create(kCtx, {"e", "", 2, "", "", ""});
  index_.Create(kCtx, "record/", {"x"});
  EXPECT_EQ(records_.Count(kCtx), 2);
}

TEST_F(PersistentRepos, PlansAreStoredWhenTheirWriterCloses) {
  ExecutionPlanRepo plans(store_);
  auto writer = plans.NewWriter(kCtx, "p1");
  writer->Write("abc");
  EXPECT_EQ(Failure([&] { plans.NewReader(kCtx, "p1"); }).Text(), "no such key found: p1");
  writer->Close();
  writer->Close();
  EXPECT_EQ(platform::io::ReadAll(*plans.NewReader(kCtx, "p1")), "abc");
  plans.NewWriter(kCtx, "p0")->Close();
  // In the order first stored: storing a plan again keeps its place, across a new repository too.
  auto again = ExecutionPlanRepo(store_).NewWriter(kCtx, "p1");
  again->Write("abcd");
  again->Close();
  EXPECT_THAT(plans.Keys(kCtx), ElementsAre("p1", "p0"));
  ExecutionPlanRepo(store_).NewWriter(kCtx, "a")->Close();
  EXPECT_THAT(plans.Keys(kCtx), ElementsAre("p1", "p0", "a"));
  plans.DeleteAsync(kCtx, "p1");
  plans.DeleteAsync(kCtx, "p1");
  EXPECT_THAT(plans.Keys(kCtx), ElementsAre("p0", "a"));
}

// A plan put whole is stored as a writer stores it, and keeps its place when put again.
TEST_F(PersistentRepos, PlansPutWholeAreStoredAsTheirWritersStoreThem) {
  ExecutionPlanRepo plans(store_);
  auto writer = plans.NewWriter(kCtx, "w");
  writer->Write("abc");
  writer->Close();
  plans.Put(kCtx, "p", "abc");
  EXPECT_EQ(Raw(PlanKey("w")), "#00000000000000000001\nabc");
  EXPECT_EQ(Raw(PlanKey("p")), "#00000000000000000002\nabc");
  plans.Put(kCtx, "w", "abcd");
  EXPECT_THAT(plans.Keys(kCtx), ElementsAre("w", "p"));
  EXPECT_EQ(platform::io::ReadAll(*plans.NewReader(kCtx, "w")), "abcd");
}

// Entity locks are held in memory: taking and releasing the lock of a stored entity writes
// nothing, alone or in a joint write; only a missing row is written.
TEST_F(PersistentRepos, CallsThatChangeNothingFlushNothing) {
  entities_.Create(kCtx, {"e", "k", 1, "c", "u", ""});
  uint64_t before = store_->SyncedCommits();
  EXPECT_FALSE(entities_.FindLocked(kCtx, "e", "L").conflict());
  EXPECT_EQ(entities_.EnsureIsLocked(kCtx, "e", "L"), std::nullopt);
  entities_.ReleaseLock(kCtx, "e");
  EXPECT_EQ(entities_.EnsureIsLocked(kCtx, "e", "M"), std::nullopt);
  auto joint = entities_.NewJointWrite(records_, index_, reverse_);
  ASSERT_NE(joint, nullptr);
  joint->ReleaseLock("e");
  joint->Apply(kCtx);
  reverse_.Delete(kCtx, "no-pairs");
  index_.Create(kCtx, "k", {});
  index_.Delete(kCtx, "k", {});
  reverse_.Create(kCtx, "r", {});
  EXPECT_EQ(store_->SyncedCommits(), before);
  EXPECT_THAT(entities_.FindAllBy(kCtx, {"e"}),
              ElementsAre(EntityEntry{"e", "k", 1, "c", "u", ""}));
  EXPECT_FALSE(entities_.FindLocked(kCtx, "new", "L").conflict());
  EXPECT_EQ(store_->SyncedCommits(), before + 1);
}

// Opened without flushing every write, only storing a plan is flushed at once; the other writes
// are still committed and read back after a reopen.
TEST(UnflushedRowsTest, OnlyPlanWritesAreFlushedAtOnce) {
  testing::TempDir dir;
  {
    auto store = Open(dir.path(), {.flush_every_write = false});
    EntityRepo entities(store);
    RecordRepo records(store);
    ExecutionPlanRepo plans(store);
    plans.NewWriter(kCtx, "p")->Close();
    EXPECT_EQ(store->SyncedCommits(), 1u);
    EXPECT_FALSE(entities.FindLocked(kCtx, "e", "L").conflict());
    records.Create(kCtx, RecordEntry{"r", 0, "e", "c", "u"});
    IndexRepo(store).Create(kCtx, "k", {"r"});
    EXPECT_EQ(store->SyncedCommits(), 1u);
    plans.DeleteAsync(kCtx, "p");
    EXPECT_EQ(store->SyncedCommits(), 1u);
    plans.NewWriter(kCtx, "q")->Close();
    EXPECT_EQ(store->SyncedCommits(), 2u);
    store->Close();
  }
  auto store = Open(dir.path());
  ASSERT_EQ(RecordRepo(store).FindAllBy(kCtx, {"r"}).size(), 1u);
  EXPECT_EQ(IndexRepo(store).FindAllBy(kCtx, {"k"}).size(), 1u);
  EXPECT_THAT(ExecutionPlanRepo(store).Keys(kCtx), ElementsAre("q"));
}

// A store that the server program wrote while the reverse index was one pair per (record
// reference, matching key): 6 records in 4 entities, 2 of them joined. It opens and is read as it
// is; its records take keys in the present form beside their pairs.
TEST(PairFormStoreTest, OpensAndReadsAndTakesNewKeys) {
  testing::TempDir dir;
  std::filesystem::copy("testdata/pair-form-store", dir.path(),
                        std::filesystem::copy_options::recursive);
  auto store = Open(dir.path());
  std::map<std::string, std::vector<std::string>> pairs;  // record reference to its keys
  ReadSnapshot(*store, [&](Txn& txn) {
    txn.ForEachEntry(kRIndexPrefix, [&](std::string_view key, std::string_view value) {
      std::string_view rest = key.substr(kRIndexPrefix.size());
      const size_t sep = rest.find(kSep);
      ASSERT_NE(sep, rest.size() - 1) << "an entry of the present form";
      EXPECT_EQ(value, "");
      pairs[std::string(rest.substr(0, sep))].emplace_back(rest.substr(sep + 1));
    });
  });
  ASSERT_GE(pairs.size(), 2u);
  ReverseIndexRepo reverse(store);
  IndexRepo index(store);
  for (const auto& [ref, keys] : pairs) {
    EXPECT_EQ(reverse.Find(kCtx, ref), (core::client::ReverseIndexItem{ref, keys}));
    EXPECT_EQ(index.FindAllBy(kCtx, keys).size(), keys.size()) << ref;
  }
  auto [ref, keys] = *pairs.begin();
  index.CreateAllWithReverse(kCtx, {{"zz:new", {ref}}}, reverse, {{ref, {"zz:new", keys[0]}}});
  keys.push_back("zz:new");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(reverse.Find(kCtx, ref), (core::client::ReverseIndexItem{ref, keys}));
  reverse.Delete(kCtx, ref);
  EXPECT_EQ(reverse.Find(kCtx, ref), core::client::ReverseIndexItem{});
  EXPECT_EQ(reverse.Find(kCtx, std::next(pairs.begin())->first).MatchingKeys,
            std::next(pairs.begin())->second);
}

}  // namespace
}  // namespace server::internal::embedded::repos_test

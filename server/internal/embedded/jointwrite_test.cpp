// The persistent store's joint write: one flushed write for everything handed over, rows built on
// the stored ones and on the earlier writes of the same joint write, nothing written on failure;
// and a plan's commands over the store writing once per run of joinable neighbours.
#include "server/internal/embedded/jointwrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/internal/pkg/execution/commands/commands.h"
#include "core/pkg/client/memory_repos.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded::jointwrite_test {
namespace {

using core::model::EntityEntry;
using core::model::RecordEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const Context kCtx = Context::Background();

class JointWriteTest : public ::testing::Test {
 protected:
  std::unique_ptr<core::client::JointWrite> NewJoint() {
    // Null comes back when the repositories do not share one store. ADD_FAILURE records that but
    // does not stop the test, so callers still assert on the pointer before using it.
    auto joint = entities_->NewJointWrite(*records_, *index_, *reverse_);
    if (joint == nullptr) ADD_FAILURE() << "no joint write over the store's own repositories";
    return joint;
  }

  // Declared before the store that opens its path, and so destroyed after the store and the
  // repositories.
  testing::TempDir dir_;
  std::shared_ptr<Store> store_ = Open(dir_.path());  // every write flushed, and counted
  std::shared_ptr<EntityRepo> entities_ = NewEntityRepo(store_);
  std::shared_ptr<RecordRepo> records_ = NewRecordRepo(store_);
  std::shared_ptr<IndexRepo> index_ = NewIndexRepo(store_);
  std::shared_ptr<ReverseIndexRepo> reverse_ = NewReverseIndexRepo(store_);
};

TEST_F(JointWriteTest, EverythingHandedOverIsOneWriteBuiltOnTheStoredRows) {
  // Stored with lock L, so that the joint write below has a lock to take away and not only one of
  // its own making.
  entities_->Create(kCtx, EntityEntry{"old", "k0", 2, "c0", "u0", "L"});
  records_->Create(kCtx, RecordEntry{"moved", 4, "old", "c0", "u0"});
  auto joint = NewJoint();
  ASSERT_NE(joint, nullptr);
  EXPECT_TRUE(joint->empty());
  joint->CreateEntity(EntityEntry{"new", "k1", 1, "c1", "u1", "L"});
  joint->CreateRecord(RecordEntry{"r", 1, "new", "c1", "u1"});
  joint->UpdateRecordLocation("moved", "new", "u2");
  joint->CreateIndex({{"key", {"r:x"}}}, {{"r", {"key"}}});
  joint->UpdateEntity("old", "k2", 3, "u2");
  // This entity is created with L and released in the same joint write. Apply keeps only the last
  // holder for each ID, here none, so L never enters the lock table.
  joint->ReleaseLock("new");
  joint->ReleaseLock("old");
  EXPECT_FALSE(joint->empty());

  // Read after the two set-up writes, so only the commits of Apply are counted.
  const uint64_t before = store_->SyncedCommits();
  joint->Apply(kCtx);
  // Seven calls were handed over, and they cost one commit.
  EXPECT_EQ(store_->SyncedCommits(), before + 1);
  EXPECT_TRUE(joint->empty());

  // The update sets location, count and update time only, so "old" goes from k0, 2, u0 to k2, 3,
  // u2 while c0 stays from the stored row.
  EXPECT_THAT(entities_->FindAllBy(kCtx, {"new", "old"}),
              ElementsAre(EntityEntry{"new", "k1", 1, "c1", "u1", ""},
                          EntityEntry{"old", "k2", 3, "c0", "u2", ""}));
  // Likewise "moved" keeps its 4 and c0, since a location update touches nothing else but the
  // update time.
  EXPECT_THAT(records_->FindAllBy(kCtx, {"r", "moved"}),
              ElementsAre(RecordEntry{"r", 1, "new", "c1", "u1"},
                          RecordEntry{"moved", 4, "new", "c0", "u2"}));
  EXPECT_THAT(index_->FindAllBy(kCtx, {"key"}),
              ElementsAre(core::client::IndexItem{"key", {"r:x"}}));
  EXPECT_EQ(reverse_->Find(kCtx, "r"), (core::client::ReverseIndexItem{"r", {"key"}}));

  // Applying with nothing handed over writes nothing.
  joint->Apply(kCtx);
  EXPECT_EQ(store_->SyncedCommits(), before + 1);
}

TEST_F(JointWriteTest, LaterWritesOfARowBuildOnEarlierOnesAndMissingRowsAreMade) {
  auto joint = NewJoint();
  ASSERT_NE(joint, nullptr);
  joint->CreateEntity(EntityEntry{"e", "k1", 1, "c1", "u1", "L"});
  // No row of "e" is stored yet: the update changes the one the line above queued, held in memory
  // during Apply, and the row is written once, as k2, 2, c1, u2.
  joint->UpdateEntity("e", "k2", 2, "u2");
  joint->UpdateEntity("missing", "k3", 1, "u3");
  // Releasing a lock normally writes no row, but this entity has none, so a blank one is made.
  joint->ReleaseLock("free");
  joint->CreateRecord(RecordEntry{"r", 5, "e", "c1", "u1"});
  joint->UpdateRecordLocation("r", "f", "u2");
  joint->UpdateRecordLocation("unknown", "f", "u2");
  joint->Apply(kCtx);
  // The first Apply left "e" locked by L and the joint write empty, ready for use again. This
  // release finds L in the lock table and frees it once the update has run.
  joint->ReleaseLock("e");
  joint->Apply(kCtx);

  EXPECT_THAT(entities_->FindAllBy(kCtx, {"e", "missing", "free"}),
              ElementsAre(EntityEntry{"e", "k2", 2, "c1", "u2", ""},
                          EntityEntry{"missing", "k3", 1, "", "u3", ""},
                          EntityEntry{"free", "", 0, "", "", ""}));
  EXPECT_THAT(
      records_->FindAllBy(kCtx, {"r", "unknown"}),
      ElementsAre(RecordEntry{"r", 5, "f", "c1", "u2"}, RecordEntry{"unknown", 0, "f", "", "u2"}));
}

TEST_F(JointWriteTest, IndexEntriesGivenAsViewsAreWrittenOrRefusedWhole) {
  auto joint = NewJoint();
  ASSERT_NE(joint, nullptr);
  const std::vector<std::string_view> a_values = {"r:1", "s:2"};
  const std::vector<std::string_view> b_values = {"r:3"};
  // The length 3 is given because a view made from the bare literal would end at the zero byte.
  // The valid "t" comes first, so a pair of "d" is already built when the next value throws.
  const std::vector<std::string_view> bad_values = {"t", std::string_view("t\0x", 3)};
  const std::vector<core::client::IndexEntryView> good = {{"a", a_values}, {"b", b_values}};
  // The second entry's value holds a zero byte: nothing of the call is kept, the first entry's
  // pairs included.
  const std::vector<core::client::IndexEntryView> bad = {{"c", b_values}, {"d", bad_values}};
  // The views need to last only until the call returns, since the keys are encoded into strings
  // there.
  joint->CreateIndexEntries(good, {{"r", {"a", "b"}}, {"s", {"a"}}});
  // The refused call fills a local collection that is appended only when complete, so the good
  // call before it stays queued for Apply.
  EXPECT_THROW(joint->CreateIndexEntries(bad, {}), platform::errors::Error);
  joint->Apply(kCtx);

  // Neither "c" nor "d" appears, as a key without pairs yields no item.
  EXPECT_THAT(index_->FindAllBy(kCtx, {"a", "b", "c", "d"}),
              ElementsAre(core::client::IndexItem{"a", {"r:1", "s:2"}},
                          core::client::IndexItem{"b", {"r:3"}}));
  EXPECT_EQ(reverse_->Find(kCtx, "r"), (core::client::ReverseIndexItem{"r", {"a", "b"}}));
  EXPECT_EQ(reverse_->Find(kCtx, "s"), (core::client::ReverseIndexItem{"s", {"a"}}));
}

TEST_F(JointWriteTest, AFailedWriteWritesNothingAndIsDropped) {
  auto joint = NewJoint();
  ASSERT_NE(joint, nullptr);
  joint->CreateRecord(RecordEntry{"r", 0, "e", "c", "u"});
  joint->CreateIndex({{"key", {"r"}}}, {{"r", {"key"}}});
  // An index key holding a zero byte is refused when handed over, and nothing of it is kept.
  EXPECT_THROW(joint->CreateIndex({{std::string("k\0y", 3), {"r"}}}, {}), platform::errors::Error);
  // Apply gives L to this entity before the write starts, so the failure has a lock to give back.
  joint->CreateEntity(EntityEntry{"locked", "k", 1, "c", "u", "L"});
  // Unlike an index key, an entity ID is not checked when handed over: the call only queues the
  // row, and the error comes when Apply writes it.
  joint->CreateEntity(EntityEntry{std::string("e\0", 2), "k", 1, "c", "u", ""});

  const uint64_t before = store_->SyncedCommits();
  // Caught by hand rather than with EXPECT_THROW, so that the message can be checked too.
  try {
    joint->Apply(kCtx);
    ADD_FAILURE() << "no error";
  } catch (const platform::errors::Error& err) {
    EXPECT_THAT(err.Text(), HasSubstr("holds a zero byte"));
  }
  EXPECT_TRUE(joint->empty());
  joint->Apply(kCtx);
  // Covers both calls of Apply: the first fails before committing, and the second returns early
  // because the rows and index writes were taken out before the failed attempt.
  EXPECT_EQ(store_->SyncedCommits(), before);
  EXPECT_TRUE(records_->FindAllBy(kCtx, {"r"}).empty());
  EXPECT_TRUE(index_->FindAllBy(kCtx, {"key"}).empty());
  // The lock the write would have given is not kept either.
  EXPECT_TRUE(entities_->FindAllBy(kCtx, {"locked"}).empty());
  // Another holder, M, gets the lock, which shows that L did not stay behind in the lock table.
  EXPECT_EQ(entities_->FindLocked(kCtx, "locked", "M").Lock, "M");
}

TEST_F(JointWriteTest, OnlyTheRepositoriesOfTheSameStoreJoin) {
  testing::TempDir other_dir;
  auto other = Open(other_dir.path());
  // Of the right type but over another store, whereas the memory repository below belongs to no
  // store at all. One commit could not cover either.
  RecordRepo other_records(other);
  core::client::MemoryIndexRepo memory_index;
  EXPECT_EQ(entities_->NewJointWrite(other_records, *index_, *reverse_), nullptr);
  EXPECT_EQ(entities_->NewJointWrite(*records_, memory_index, *reverse_), nullptr);
  EXPECT_NE(entities_->NewJointWrite(*records_, *index_, *reverse_), nullptr);
}

// A plan's row and index commands over the store: each run of joinable neighbours is one write,
// the commands between them write on their own, and the rows end as one by one. Releasing the
// lock of a stored entity writes nothing.
TEST_F(JointWriteTest, APlansJoinableNeighboursWriteOnce) {
  namespace commands = core::commands;
  auto store = core::client::NewStore(
      {core::client::WithEntityRepo(entities_), core::client::WithRecordRepo(records_),
       core::client::WithIndexRepo(index_), core::client::WithReverseIndexRepo(reverse_)});
  entities_->Create(kCtx, EntityEntry{"gone", "k", 1, "c", "u", ""});
  auto index = std::make_shared<commands::CreateIndexCommand>();
  index->Index = {{"key", {"r:x"}}};
  auto created = std::make_shared<commands::CreateEntityEntryCommand>();
  // Locked under the running store's own lock value, so that ReleaseLocks at the end of the plan
  // has a lock to free.
  created->Entry = EntityEntry{"e", "k1", 1, "c", "u", store->lock};
  auto record = std::make_shared<commands::CreateRecordEntryCommand>();
  record->Entry = RecordEntry{"r", 0, "e", "c", "u"};
  // The delete stands between the joinable commands and the release, so it ends the first run.
  commands::CommandList plan = {created, record, index, commands::DeleteEntityEntrySilent("gone"),
                                commands::ReleaseLocks({"e"})};

  const uint64_t before = store_->SyncedCommits();
  commands::ExecuteAll(kCtx, *store, plan);
  // One commit holds the entity, record and index rows, and the delete makes the second. The
  // release adds none, because the row of "e" is stored by then and the lock is not part of it.
  EXPECT_EQ(store_->SyncedCommits(), before + 2);
  EXPECT_THAT(entities_->FindAllBy(kCtx, {"e", "gone"}),
              ElementsAre(EntityEntry{"e", "k1", 1, "c", "u", ""}));
  EXPECT_EQ(records_->FindAllBy(kCtx, {"r"}).size(), 1u);
  // The command was given pairs only; the reverse entry of "r" follows from the value "r:x".
  EXPECT_EQ(reverse_->Find(kCtx, "r").MatchingKeys, std::vector<std::string>{"key"});
}

}  // namespace
}  // namespace server::internal::embedded::jointwrite_test

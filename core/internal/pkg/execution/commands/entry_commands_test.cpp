/*
 * Checks how plans of table-row and file commands are built and how they behave when run. The
 * builder tests mostly inspect the returned command objects, while the later tests execute
 * commands against a TestStore and read back its rows, storage or logs. Where a failure or a
 * grouping of writes matters, a test first puts its own entity repository into the store's Deps(),
 * because commands reach their repositories through the store at execution time. Several tests run
 * the same command twice, as a resumed plan would, and expect the second run to reach the full
 * result. Builders such as UpdateEntityEntry change the entity they are given, so the order of
 * builder calls inside a test matters.
 */
#include "core/internal/pkg/execution/commands/entry_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "core/internal/pkg/execution/commands/file_commands.h"
#include "core/internal/pkg/execution/commands/index_commands.h"
#include "core/internal/pkg/execution/commands/multi_command.h"
#include "core/internal/pkg/execution/commands/test_store.h"
#include "core/pkg/model/location.h"
#include "platform/log/log.h"

namespace core::commands::entry_commands_test {
namespace {

using testing::Ctx;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TestStore;

// An entity repository that fails the calls named in fail_ids and otherwise forwards.
class FlakyEntityRepo : public client::MemoryEntityRepo {
 public:
  // Consulted on every call, so a test can clear it between two runs of the same command to let
  // the second one succeed.
  std::set<std::string> fail_ids;
  void Delete(const client::Context& ctx, const std::string& id) override {
    // Thrown before forwarding, so the stored row stays exactly as it was.
    if (fail_ids.count(id) > 0) throw platform::errors::Errorf("cannot delete {}", id);
    MemoryEntityRepo::Delete(ctx, id);
  }
  void ReleaseLock(const client::Context& ctx, const std::string& id) override {
    if (fail_ids.count(id) > 0) throw platform::errors::Errorf("cannot release {}", id);
    MemoryEntityRepo::ReleaseLock(ctx, id);
  }
};

// Captures the log lines written while it lives, at debug level and above.
class LogCapture {
 public:
  // Saves the current level before the body lowers it. The sink keeps a pointer to this object, so
  // the object must stay where it is until the destructor has replaced the sink.
  LogCapture() : level_(platform::log::MinLevel()) {
    platform::log::SetMinLevel(platform::log::Level::kDebug);
    platform::log::SetOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~LogCapture() {
    // The sink goes first, since it appends to lines_, which is destroyed right after this body.
    platform::log::SetOutput({});
    platform::log::SetMinLevel(level_);
  }
  std::string All() const {
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
  }

 private:
  platform::log::Level level_;
  std::vector<std::string> lines_;
};

// An entity as if just loaded: S3Key and OldS3Key name the same file of the given version, and
// File stays unset. A builder that moves S3Key on therefore leaves OldS3Key pointing at the
// replaced file.
std::shared_ptr<model::Entity> E(const std::string& id, std::vector<std::string> nodes,
                                 int64_t version = 0) {
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = e->OldS3Key = model::NewEntityLocation(id, version);
  e->Header = model::NewEntityHeader();
  e->Header->AddNodes(nodes);
  return e;
}

// A table row with fixed filler columns; an empty lock means the row is not locked.
model::EntityEntry Row(const std::string& id, const std::string& lock = "") {
  return model::EntityEntry{
      .ID = id, .S3Key = "k", .RecordCount = 1, .Created = "c", .Updated = "u", .Lock = lock};
}

// The builder rewrites the entity in place and the command copies the outcome: version 3 becomes
// 4, the record count 2 comes from the header's two nodes, and Updated matches the stamp left in
// the header.
TEST(EntryBuildersTest, UpdateEntityEntryMovesToTheNextVersion) {
  auto e = E("ent-1", {"a", "b"}, 3);
  std::string before = e->S3Key;
  auto c = UpdateEntityEntry(*e, false);
  EXPECT_NE(e->S3Key, before);
  EXPECT_EQ(model::ParseEntityLocation(e->S3Key), (std::pair<std::string, int64_t>{"ent-1", 4}));
  EXPECT_EQ(c->S3Key, e->S3Key);
  EXPECT_EQ(c->RecordCount, 2);
  EXPECT_EQ(c->Updated, e->Header->Updated);
  EXPECT_FALSE(c->Updated.empty());
  EXPECT_TRUE(e->S3Key.ends_with("_v4.jsonl")) << e->S3Key;

  // The version is counted from S3Key, now at 4, and not from OldS3Key, which is still at 3; hence
  // 5 here. The flag only adds the .gz suffix.
  UpdateEntityEntry(*e, true);  // compressed entity files
  EXPECT_TRUE(e->S3Key.ends_with("_v5.jsonl.gz")) << e->S3Key;
}

// With empty or null input a builder returns a null pointer instead of an empty command, so
// callers have to expect null among the commands they collect.
TEST(EntryBuildersTest, BuildersWithNothingToDoGiveNoCommand) {
  auto e = E("ent-1", {"a"});
  plugin_api::Record r{.ID = "a", .Data = {}, .Meta = {}};
  EXPECT_FALSE(ReleaseLocks({}));
  EXPECT_FALSE(CleanUp(nullptr, {}, {}, {}));
  EXPECT_FALSE(CreateRecordEntry(nullptr, e.get()));
  EXPECT_FALSE(CreateRecordEntry(&r, nullptr));
  EXPECT_FALSE(UpdateEntities({}, false));
  EXPECT_FALSE(RelocateRecords(*e, {}));
  EXPECT_FALSE(RewriteRecords({}));
  // A kept entity that was never stored has no previous file to remove.
  auto fresh = E("ent-2", {"a"});
  fresh->OldS3Key.clear();
  EXPECT_FALSE(CleanUp(fresh.get(), {}, {}, {}));
}

// A file counts as replaced when S3Key and OldS3Key differ. UpdateEntityEntry makes them differ
// for kept and banned, so their old files go, while an orphan loses both its row and its current
// file.
TEST(EntryBuildersTest, CleanUpRemovesOrphansAndReplacedFiles) {
  auto kept = E("kept", {"a"});
  UpdateEntityEntry(*kept, false);
  auto banned = E("banned", {"b"});
  UpdateEntityEntry(*banned, false);
  // Both keys are equal here, so this file is still the current one and must not show up among the
  // deleted keys.
  auto untouched = E("untouched", {"c"});
  auto orphan = E("orphan", {"d"});
  auto c = CleanUp(kept.get(), {banned, untouched}, {orphan}, {"d", "e:1"});
  ASSERT_TRUE(c);
  std::vector<std::string> types;
  for (const auto& m : c->Commands) types.emplace_back(m->TypeName());
  EXPECT_THAT(types, ElementsAre("DELETE_ENTITY_ENTRY", "DELETE_ENTITY", "DELETE_RECORD_ENTRY",
                                 "DELETE_RECORD_ENTRY"));
  auto files = std::dynamic_pointer_cast<DeleteEntityCommand>(c->Commands[1]);
  EXPECT_THAT(files->S3Keys, ElementsAre(orphan->S3Key, kept->OldS3Key, banned->OldS3Key));
  // The version suffix is kept for deletes, unlike relocation, which strips it.
  EXPECT_EQ(std::dynamic_pointer_cast<DeleteRecordEntryCommand>(c->Commands[3])->ID, "e:1");
}

// Row IDs are node IDs without their version, so r, r:1 and s give r, r and s. The duplicate is
// not removed; it only writes the same location and time to one row again. An entity without nodes
// adds nothing.
TEST(EntryBuildersTest, RelocationCoversEveryVersionOfEveryNode) {
  auto target = E("target", {"a"});
  auto gone = E("gone", {"r", "r:1", "s"});
  auto c = RelocateRecords(*target, {gone, E("empty", {})});
  ASSERT_TRUE(c);
  std::vector<std::string> ids;
  for (const auto& m : c->Commands) {
    auto u = std::dynamic_pointer_cast<UpdateRecordEntryCommand>(m);
    EXPECT_EQ(u->Location, "target");
    // One timestamp is shared by the whole relocation, so each command is compared with the first.
    EXPECT_EQ(u->Updated,
              std::dynamic_pointer_cast<UpdateRecordEntryCommand>(c->Commands[0])->Updated);
    ids.push_back(u->ID);
  }
  EXPECT_THAT(ids, ElementsAre("r", "r", "s"));

  // Here each record is pointed at the entity that holds it, not at one common target: x at p1,
  // and y:2, stripped to y, at p2.
  auto rewrite = RewriteRecords({E("p1", {"x"}), E("p2", {"y:2"})});
  ASSERT_EQ(rewrite->Commands.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<UpdateRecordEntryCommand>(rewrite->Commands[1])->ID, "y");
  EXPECT_EQ(std::dynamic_pointer_cast<UpdateRecordEntryCommand>(rewrite->Commands[1])->Location,
            "p2");
}

// With the file saved first, a run that stops between the two commands leaves the row naming the
// old file, which still exists. The other order could leave a row naming a file that was never
// written.
TEST(EntryBuildersTest, UpdateEntitiesSavesTheFileBeforeTheRowNamesIt) {
  auto e = E("ent-1", {"a"}, 1);
  std::string loaded = e->S3Key;
  auto c = UpdateEntities({e}, false);
  ASSERT_EQ(c->Commands.size(), 2u);
  auto save = std::dynamic_pointer_cast<SaveEntityCommand>(c->Commands[0]);
  auto row = std::dynamic_pointer_cast<UpdateEntityEntryCommand>(c->Commands[1]);
  ASSERT_TRUE(save && row);
  EXPECT_EQ(save->EntityRecoverable->S3Key, row->S3Key);
  EXPECT_EQ(save->EntityRecoverable->OldS3Key, loaded);
  ASSERT_EQ(save->CopyRecordsEntitiesRecoverable.size(), 1u);
  // The entity is its own copy source. Having no open file, it is read at OldS3Key while the new
  // file is written at S3Key, so its records carry over and Records can stay empty.
  EXPECT_EQ(save->CopyRecordsEntitiesRecoverable[0]->ID, "ent-1");
  EXPECT_TRUE(save->Records.empty());
}

TEST(EntryCommandsTest, RowCommandsApplyAndRepeat) {
  TestStore t;
  auto e = E("ent-1", {"a", "b"});
  // The row is to be created under this store's own lock, which the last command of the plan must
  // then clear.
  e->Lock = t.store->lock;
  e->Header->Created = "2024-01-01T00:00:00Z";
  e->Header->Updated = "2024-01-02T00:00:00Z";
  plugin_api::Record r{.ID = "a", .Data = {}, .Meta = plugin_api::RecordMeta{}};
  r.Meta->Version = 2;
  // Built before the plan on purpose: it changes S3Key and the header's Updated, so
  // CreateEntityEntry below already sees the new key. That is also why the row's Updated is
  // compared with update->Updated and not with the value set above.
  auto update = UpdateEntityEntry(*e, false);
  CommandList plan = {CreateEntityEntry(*e),
                      CreateRecordEntry(&r, e.get()),
                      update,
                      UpdateRecordEntry("b", "ent-1", "t"),
                      DeleteRecordEntrySilent("gone"),
                      ReleaseLocks({"ent-1"})};
  // The second pass repeats creates of existing rows, a delete of a missing row and the release of
  // a free lock; none may throw or change the result.
  for (int run = 0; run < 2; ++run) {
    for (const auto& c : plan) c->Execute(Ctx(), *t.store);
    auto rows = t.entities->FindAllBy(Ctx(), {"ent-1"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].S3Key, e->S3Key);
    EXPECT_EQ(rows[0].RecordCount, 2);
    EXPECT_EQ(rows[0].Created, "2024-01-01T00:00:00Z");
    EXPECT_EQ(rows[0].Updated, update->Updated);
    EXPECT_EQ(rows[0].Lock, "");
    auto records = t.records->FindAllBy(Ctx(), {"a", "b"});
    // No command creates a row for b, so the second row shows that a location update alone is
    // enough to make one.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Version, 2);
    EXPECT_EQ(records[0].Location, "ent-1");
    EXPECT_EQ(records[1].Location, "ent-1");
  }
}

TEST(EntryCommandsTest, SilentDeleteFailureIsLoggedAndSkipped) {
  TestStore t;
  auto flaky = std::make_shared<FlakyEntityRepo>();
  flaky->fail_ids = {"ent-1"};
  t.store->Deps().entity_repo = flaky;
  LogCapture log;
  EXPECT_NO_THROW(DeleteEntityEntrySilent("ent-1")->Execute(Ctx(), *t.store));
  EXPECT_THAT(
      log.All(),
      HasSubstr(
          R"("level":"warn","entityID":"ent-1","error":"cannot delete ent-1","message":"failed to delete entity table entry")"));

  auto loud = DeleteEntityEntrySilent("ent-1");
  // The same failure is only swallowed because of this flag; without it the error reaches the
  // caller.
  loud->Silent = false;
  EXPECT_THROW(loud->Execute(Ctx(), *t.store), platform::errors::Error);
}

// Locks are released in the order given and nothing is rolled back: e1 is free, e2 fails, e3 is
// never tried. The rerun starts again at e1, so releasing a free lock must be harmless.
TEST(EntryCommandsTest, ReleaseLocksStopsAtTheFirstFailureAndFinishesWhenRunAgain) {
  TestStore t;
  auto flaky = std::make_shared<FlakyEntityRepo>();
  t.store->Deps().entity_repo = flaky;
  for (const char* id : {"e1", "e2", "e3"}) flaky->Create(Ctx(), Row(id, "held"));
  flaky->fail_ids = {"e2"};
  auto release = ReleaseLocks({"e1", "e2", "e3"});
  EXPECT_THROW(release->Execute(Ctx(), *t.store), platform::errors::Error);
  // Reads the rows afresh on each call, so it serves both before and after the rerun.
  auto locks = [&] {
    std::vector<std::string> out;
    for (const auto& row : flaky->FindAllBy(Ctx(), {"e1", "e2", "e3"})) out.push_back(row.Lock);
    return out;
  };
  EXPECT_THAT(locks(), ElementsAre("", "held", "held"));
  flaky->fail_ids.clear();
  release->Execute(Ctx(), *t.store);
  EXPECT_THAT(locks(), ElementsAre("", "", ""));
}

TEST(EntryCommandsTest, MultiCommandStopsAtAFailingMemberAndCompletesOnRerun) {
  TestStore t;
  auto flaky = std::make_shared<FlakyEntityRepo>();
  t.store->Deps().entity_repo = flaky;
  flaky->Create(Ctx(), Row("e1", "held"));
  flaky->Create(Ctx(), Row("e2", "held"));
  flaky->fail_ids = {"e2"};
  auto multi = CreateMultiCommand(
      {UpdateRecordEntry("r", "e1", "t"), ReleaseLocks({"e2"}), UpdateRecordEntry("s", "e1", "t")});
  EXPECT_THROW(multi->Execute(Ctx(), *t.store), platform::errors::Error);
  // Only r has been written: the release of e2 threw before the member for s was reached.
  EXPECT_EQ(t.records->FindAllBy(Ctx(), {"r", "s"}).size(), 1u);
  flaky->fail_ids.clear();
  multi->Execute(Ctx(), *t.store);
  EXPECT_EQ(t.records->FindAllBy(Ctx(), {"r", "s"}).size(), 2u);
  EXPECT_EQ(flaky->FindAllBy(Ctx(), {"e2"})[0].Lock, "");
}

// An entity repository whose joint writes only note what they are handed and when they are
// applied, in one journal with the row deletes that run on their own.
class JoiningEntityRepo : public client::MemoryEntityRepo, public client::JointWrites {
 public:
  std::vector<std::string> journal;
  bool fail_apply = false;

  // Noted before forwarding, so even an attempted delete leaves a trace in the journal.
  void Delete(const client::Context& ctx, const std::string& id) override {
    journal.push_back("delete " + id);
    MemoryEntityRepo::Delete(ctx, id);
  }
  // The joint write refers back to this repository and must not outlive it. The other repositories
  // are ignored, as no rows are written through it.
  std::unique_ptr<client::JointWrite> NewJointWrite(client::RecordRepo&, client::IndexRepo&,
                                                    client::ReverseIndexRepo&) override {
    return std::make_unique<Joint>(*this);
  }

 private:
  class Joint : public client::JointWrite {
   public:
    explicit Joint(JoiningEntityRepo& repo) : repo_(repo) {}
    void CreateEntity(const model::EntityEntry& entry) override { Note("create " + entry.ID); }
    void UpdateEntity(const std::string& id, const std::string&, int64_t,
                      const std::string&) override {
      Note("update " + id);
    }
    void ReleaseLock(const std::string& id) override { Note("release " + id); }
    void CreateRecord(const model::RecordEntry& entry) override { Note("record " + entry.ID); }
    void UpdateRecordLocation(const std::string& id, const std::string&,
                              const std::string&) override {
      Note("move " + id);
    }
    void CreateIndex(const std::map<std::string, std::vector<std::string>>& values_by_key,
                     const std::map<std::string, std::vector<std::string_view>>&) override {
      // Notes just the first key, so the map must not be empty.
      Note("index " + values_by_key.begin()->first);
    }
    bool empty() const override { return pending_.empty(); }
    void Apply(const client::Context&) override {
      // Emptied before the possible throw, so a failed Apply drops its entries and they cannot
      // turn up in a later one.
      std::vector<std::string> pending = std::exchange(pending_, {});
      if (repo_.fail_apply) throw platform::errors::Error("the joint write failed");
      std::string line = "apply";
      for (const auto& each : pending) line += " [" + each + "]";
      repo_.journal.push_back(line);
    }

   private:
    void Note(std::string what) { pending_.push_back(std::move(what)); }
    JoiningEntityRepo& repo_;
    std::vector<std::string> pending_;
  };
};

// A delete cannot join, so it splits the run: pending writes are applied before it. A multi
// command whose members can all join blends into its neighbours, as move b does. One that contains
// a delete runs as a unit of its own, which is why release z is applied apart from the releases of
// e and f.
TEST(ExecuteAllTest, JoinableNeighboursWriteTogetherAroundTheOthers) {
  TestStore t;
  auto repo = std::make_shared<JoiningEntityRepo>();
  t.store->Deps().entity_repo = repo;
  auto e = E("e", {"a"});
  plugin_api::Record a{.ID = "a", .Data = {}, .Meta = {}};
  auto index = std::make_shared<CreateIndexCommand>();
  index->Index = {{"k", {"a"}}};
  CommandList plan = {CreateEntityEntry(*e),
                      CreateRecordEntry(&a, e.get()),
                      CreateMultiCommand({UpdateRecordEntry("b", "e", "t")}),
                      index,
                      DeleteEntityEntrySilent("x"),
                      CreateMultiCommand({UpdateRecordEntry("c", "e", "t"),
                                          DeleteEntityEntrySilent("y"), ReleaseLocks({"z"})}),
                      ReleaseLocks({"e", "f"})};
  ExecuteAll(Ctx(), *t.store, plan);
  EXPECT_THAT(repo->journal, ElementsAre("apply [create e] [record a] [move b] [index k]",
                                         "delete x", "apply [move c]", "delete y",
                                         "apply [release z]", "apply [release e] [release f]"));

  // A failed joint write ends the run there: what came after it never runs.
  repo->journal.clear();
  repo->fail_apply = true;
  EXPECT_THROW(ExecuteAll(Ctx(), *t.store, {ReleaseLocks({"e"}), DeleteEntityEntrySilent("x")}),
               platform::errors::Error);
  // An empty journal proves both points: the apply line was never written, and Delete, which notes
  // itself first, was never called.
  EXPECT_TRUE(repo->journal.empty());

  // Without every repository there is no joint write: each command runs on its own.
  repo->fail_apply = false;
  t.store->Deps().index_repo = nullptr;
  ExecuteAll(Ctx(), *t.store, {CreateEntityEntry(*e), DeleteEntityEntrySilent("x")});
  EXPECT_THAT(repo->journal, ElementsAre("delete x"));
  // The joint write only takes notes, so a real row for e can only come from the create command
  // having run directly.
  EXPECT_EQ(repo->FindAllBy(Ctx(), {"e"}).size(), 1u);
}

// The missing key must neither make the command throw nor keep the other two from being deleted.
TEST(EntryCommandsTest, DeleteEntityHandsEveryKeyToTheDeleter) {
  TestStore t;
  for (const char* key : {"k1", "k2"}) {
    auto w = t.storage->NewWriter(Ctx(), key);
    w->Write("x");
    w->Close();
  }
  DeleteEntitySilent({"k1", "k2", "missing"})->Execute(Ctx(), *t.store);
  // A throwing NewReader is how the test sees that the key is gone from the storage.
  EXPECT_THROW(t.storage->NewReader(Ctx(), "k1"), platform::errors::Error);
  EXPECT_THROW(t.storage->NewReader(Ctx(), "k2"), platform::errors::Error);
}

}  // namespace
}  // namespace core::commands::entry_commands_test

// The resumption at open of the plans that a killed process left in the persistent store.
#include "server/cmd/local/resume.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/internal/pkg/entio/entio.h"
#include "core/internal/pkg/execution/commands/commands.h"
#include "core/internal/pkg/execution/plan.h"
#include "core/pkg/client/fs_storage.h"
#include "core/pkg/model/location.h"
#include "core/pkg/model/testing.h"
#include "ozt/input.h"
#include "platform/json/json.h"
#include "server/cmd/local/engine_test.h"
#include "server/internal/embedded/entityrepo.h"
#include "server/internal/embedded/indexrepo.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/recordrepo.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::cmd::local {
namespace {

namespace client = core::client;
namespace commands = core::commands;
namespace embedded = server::internal::embedded;
namespace model = core::model;
using platform::context::Context;
using platform::json::Json;
using testing::Engine;

constexpr char kPlanKey[] = "ent-/ent-a0000-plan.assemble.json";

Context Ctx() { return testing::Ctx(std::chrono::seconds(20)); }

// dir, after making its entity file sub-directory as the program does.
const std::string& MakeEntitiesDir(const std::string& dir) {
  std::filesystem::create_directories(dir + "/entities");
  return dir;
}

// One run of the server over a store directory: the open store and a base store whose
// repositories, entity files and plans live there, as the program builds them.
class ServerRun {
 public:
  explicit ServerRun(const std::string& dir)
      : dir_(MakeEntitiesDir(dir)),
        store_(embedded::Open(dir)),
        plans_(embedded::NewExecutionPlanRepo(store_)),
        files_(std::make_shared<client::FSEntityStorageRepo>(dir + "/entities")),
        base_(client::NewStore(
            {client::WithEntityRepo(embedded::NewEntityRepo(store_)),
             client::WithRecordRepo(embedded::NewRecordRepo(store_)),
             client::WithIndexRepo(embedded::NewIndexRepo(store_)),
             client::WithReverseIndexRepo(embedded::NewReverseIndexRepo(store_)),
             client::WithEntityStorageRepo(files_), client::WithExecutionPlanRepo(plans_),
             client::WithSnapshotRepo(std::make_shared<client::NoopSnapshotRepo>()),
             client::WithOZTEngine(Engine()), client::WithMutatorRules()})) {}

  // Ends the run as a kill would: nothing is released; every commit is already synced.
  ~ServerRun() {
    files_->Finalize();
    store_->Close();
  }

  std::shared_ptr<client::Store> NewAttemptStore() const {
    return client::NewStore({client::WithBaseStore(*base_)});
  }

  const std::shared_ptr<client::Store>& base() const { return base_; }
  embedded::ExecutionPlanRepo& plans() { return *plans_; }
  embedded::Store& store() { return *store_; }
  const std::shared_ptr<embedded::Store>& store_ptr() const { return store_; }
  client::FSEntityStorageRepo& files() { return *files_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::shared_ptr<embedded::Store> store_;
  std::shared_ptr<embedded::ExecutionPlanRepo> plans_;
  std::shared_ptr<client::FSEntityStorageRepo> files_;
  std::shared_ptr<client::Store> base_;
};

plugin_api::Record Rec(const std::string& id, const std::string& last) {
  return plugin_api::Record{
      .ID = id, .Data = {{"lastName", last}}, .Meta = plugin_api::RecordMeta{}};
}

void Index(client::Store& store, const plugin_api::Record& r) {
  ozt::JsonInput in(r.ID, r.Data);
  commands::CreateIndex(Ctx(), in, store.mutation_rule_set_groups.at("default").Index)
      ->Execute(Ctx(), store);
}

// Stores one entity as an earlier assembly left it: file, rows and index entries.
void SeedEntity(ServerRun& run, const std::string& id,
                const std::vector<plugin_api::Record>& records) {
  auto store = run.NewAttemptStore();
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = model::NewEntityLocation(id, 0);
  e->Header = model::NewEntityHeader();
  for (const auto& r : records) e->Header->AddNodes({r.ID});
  e->Header->Created = e->Header->Updated = "2024-01-01T00:00:00Z";
  commands::SaveEntity(e, {}, records)->Execute(Ctx(), *store);
  commands::CreateEntityEntry(*e)->Execute(Ctx(), *store);
  for (const auto& r : records) {
    commands::CreateRecordEntry(&r, e.get())->Execute(Ctx(), *store);
    Index(*store, r);
  }
}

// Looks an entity up and locks it as the assembler does, with its file open.
std::shared_ptr<model::Entity> Load(client::Store& store, const std::string& id) {
  model::EntityEntry row = store.Deps().entity_repo->FindLocked(Ctx(), id, store.lock);
  store.locked_entities.Add({id});
  auto e = std::make_shared<model::Entity>();
  e->ID = id;
  e->S3Key = e->OldS3Key = row.S3Key;
  e->Lock = row.Lock;
  e->File = core::entio::Open(store.Deps().entity_loader, row.S3Key);
  store.closer_registry.Add(e->File);
  e->Header = e->File->Header(Ctx());
  return e;
}

// A submission of n1 that links to both A and B and merges B into A, as an assembly plans it.
std::unique_ptr<core::execution::Plan> MergePlan(const std::shared_ptr<client::Store>& store) {
  auto a = Load(*store, "ent-a");
  auto b = Load(*store, "ent-b");
  plugin_api::Record n1 = Rec("n1", "Kell");
  a->Header->AddEdge("a1", "n1", "byLastName", 100);
  a->Header->AddEdge("b1", "n1", "byLastName", 100);
  auto plan = core::execution::NewPlan(store);
  auto row = commands::UpdateEntityEntry(*a, false);
  plan->Add(commands::SaveEntity(a, {a, b}, {n1}));
  plan->Add(row);
  plan->Add(commands::CreateRecordEntry(&n1, a.get()));
  plan->Add(commands::RelocateRecords(*a, {b}));
  ozt::JsonInput in(n1.ID, n1.Data);
  plan->Add(commands::CreateIndex(Ctx(), in, store->mutation_rule_set_groups.at("default").Index));
  plan->Add(commands::ReleaseLocks(store->locked_entities.AsSlice()));
  plan->Add(commands::CleanUp(a.get(), {}, {b}, {}));
  return plan;
}

// An entity file without what differs from run to run (times).
std::string FileContent(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return model::WithoutTimes(text.str());
}

// Everything a run leaves in the store directory, without times and random key parts: rows by
// key (locks included), index and reverse-index pairs, stored plans, and entity files by entity
// and version. Waits for the run's file deletions first.
std::map<std::string, std::string> EndState(ServerRun& run) {
  run.files().Finalize();
  std::map<std::string, std::string> state;
  embedded::ReadSnapshot(run.store(), [&](embedded::Txn& txn) {
    std::vector<std::string> keys;
    txn.ForEachKey("", [&](std::string_view key) { keys.emplace_back(key); });
    for (const auto& key : keys) {
      std::string value = txn.Get(key).value_or("");
      if (key.starts_with(embedded::kEntityPrefix) || key.starts_with(embedded::kRecordPrefix)) {
        Json row = platform::json::Parse(value);
        row.erase("created");
        row.erase("updated");
        if (row.contains("s3Key")) {
          auto [id, version] = model::ParseEntityLocation(row["s3Key"].get<std::string>());
          row["s3Key"] = id + " v" + std::to_string(version);
        }
        value = row.dump();
      }
      state[key] = value;
    }
  });
  const std::string root = run.dir() + "/entities";
  for (const auto& file : std::filesystem::recursive_directory_iterator(root)) {
    if (!file.is_regular_file()) continue;
    auto [id, version] = model::ParseEntityLocation(file.path().lexically_relative(root).string());
    state["file " + id + " v" + std::to_string(version)] = FileContent(file.path().string());
  }
  return state;
}

// Seeds A (a1) and B (b1), stores the merge plan and runs its first `commands` commands (all of
// them: the plan is deleted as after success), then ends the run as a kill does.
void RunUntilKilled(const std::string& dir, size_t* count, size_t commands) {
  ServerRun run(dir);
  SeedEntity(run, "ent-a", {Rec("a1", "Kell")});
  SeedEntity(run, "ent-b", {Rec("b1", "Kell")});
  auto attempt = run.NewAttemptStore();
  auto plan = MergePlan(attempt);
  *count = plan->Commands.size();
  core::execution::SavePlan(Ctx(), *attempt, kPlanKey, *plan);
  for (size_t i = 0; i < std::min(commands, *count); ++i) {
    plan->Commands[i]->Execute(Ctx(), *attempt);
  }
  if (commands >= *count) plan->DeleteSilent(Ctx(), kPlanKey);
  attempt->closer_registry.Close();
}

TEST(ResumeStoredPlansTest, APlanCutShortByAKillEndsAsTheUninterruptedRunAtTheNextOpen) {
  embedded::testing::TempDir whole;
  size_t count = 0;
  RunUntilKilled(whole.path(), &count, SIZE_MAX);
  std::map<std::string, std::string> want;
  {
    ServerRun next(whole.path());
    EXPECT_EQ(ResumeStoredPlans(Ctx(), next.base(), next.plans()), 0);
    want = EndState(next);
  }
  EXPECT_EQ(want.count(std::string("plan/") + kPlanKey), 0u);
  EXPECT_EQ(want.count("entity/ent-b"), 0u);
  EXPECT_THAT(want.at("record/n1"), ::testing::HasSubstr("\"location\":\"ent-a\""));
  EXPECT_THAT(want.at("record/b1"), ::testing::HasSubstr("\"location\":\"ent-a\""));
  EXPECT_THAT(want.at("entity/ent-a"), ::testing::Not(::testing::HasSubstr("lockConstraint")));
  EXPECT_EQ(want.count("file ent-a v1"), 1u);
  EXPECT_EQ(want.count("file ent-b v0"), 0u);
  ASSERT_GT(count, 5u);

  for (size_t stop = 0; stop < count; ++stop) {
    SCOPED_TRACE("killed before command " + std::to_string(stop));
    embedded::testing::TempDir dir;
    RunUntilKilled(dir.path(), &count, stop);
    ServerRun next(dir.path());
    EXPECT_EQ(ResumeStoredPlans(Ctx(), next.base(), next.plans()), 1);
    EXPECT_EQ(EndState(next), want);
  }
}

TEST(ResumeStoredPlansTest, APlanThatDoesNotDecodeIsDropped) {
  embedded::testing::TempDir dir;
  ServerRun run(dir.path());
  SeedEntity(run, "ent-a", {Rec("a1", "Kell")});
  auto writer = run.plans().NewWriter(Ctx(), kPlanKey);
  writer->Write("{\"commands\": [{\"type\": \"NO_SUCH_COMMAND\"}]");
  writer->Close();
  EXPECT_EQ(ResumeStoredPlans(Ctx(), run.base(), run.plans()), 0);
  EXPECT_THAT(run.plans().Keys(Ctx()), ::testing::ElementsAre());
  auto rows = run.base()->Deps().entity_repo->FindAllBy(Ctx(), {"ent-a"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Lock, "");
}

// Stands in for the assembly worker: an event written to it is taken up at once, and working it
// off begins by locking the entity it concerns, as a disassembly does.
class EagerWorker final : public client::RawDataStream {
 public:
  EagerWorker(std::shared_ptr<client::EntityRepo> entities, std::string entity_id)
      : entities_(std::move(entities)), entity_id_(std::move(entity_id)) {}

  void Flush(const Context&) override {}
  void Write(const Context& ctx, const plugin_api::dispatcher::AssembleEvent&) override {
    ++taken_;
    entities_->FindLocked(ctx, entity_id_, "worker-run");
  }
  int taken() const { return taken_; }

 private:
  std::shared_ptr<client::EntityRepo> entities_;
  std::string entity_id_;
  int taken_ = 0;
};

// Two plans of a killed run: the first, finished, sends the disassembly of an outdated version of
// a record of A; the second, cut short before its last commands, adds n1 to A. Follow-up events
// of resumed plans wait in the journal: otherwise the worker would hold A when the second plan
// re-locks it, and that plan would be dropped with n1's row written but neither its index values
// nor its reverse-index pairs.
TEST(ResumeStoredPlansTest, TheEventsOfResumedPlansWaitUntilEveryPlanIsResumed) {
  embedded::testing::TempDir dir;
  {
    ServerRun run(dir.path());
    SeedEntity(run, "ent-a", {Rec("a1", "Kell")});
    auto first = core::execution::NewPlan(run.NewAttemptStore());
    first->Add(commands::SendDisassembleOutdated({"a1:1"}));
    core::execution::SavePlan(Ctx(), *run.NewAttemptStore(), "aaaa/first.assemble.json", *first);

    auto attempt = run.NewAttemptStore();
    auto a = Load(*attempt, "ent-a");
    plugin_api::Record n1 = Rec("n1", "Kell");
    a->Header->AddEdge("a1", "n1", "byLastName", 100);
    auto second = core::execution::NewPlan(attempt);
    second->Add(commands::SaveEntity(a, {a}, {n1}));
    second->Add(commands::UpdateEntityEntry(*a, false));
    second->Add(commands::CreateRecordEntry(&n1, a.get()));
    ozt::JsonInput in(n1.ID, n1.Data);
    second->Add(
        commands::CreateIndex(Ctx(), in, attempt->mutation_rule_set_groups.at("default").Index));
    second->Add(commands::ReleaseLocks(attempt->locked_entities.AsSlice()));
    second->Add(commands::CleanUp(a.get(), {}, {}, {}));
    core::execution::SavePlan(Ctx(), *attempt, "bbbb/second.assemble.json", *second);
    for (size_t i = 0; i < 3; ++i) second->Commands[i]->Execute(Ctx(), *attempt);
    attempt->closer_registry.Close();
  }

  ServerRun next(dir.path());
  auto worker = std::make_shared<EagerWorker>(next.base()->Deps().entity_repo, "ent-a");
  next.base()->Deps().raw_data_stream = worker;
  next.base()->Deps().serial_raw_data_stream = worker;
  auto journal = embedded::NewEventJournal(next.store_ptr());

  EXPECT_EQ(ResumeStoredPlans(Ctx(), next.base(), next.plans(), journal), 2);
  EXPECT_EQ(worker->taken(), 0);
  auto held = journal->Entries(Ctx());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].second.Type, plugin_api::dispatcher::kDisassemble);
  std::map<std::string, std::string> state = EndState(next);
  int values = 0;
  int reverse_pairs = 0;
  for (const auto& [key, value] : state) {
    if (key.starts_with(embedded::kIndexPrefix) &&
        key.find(std::string("\0n1", 3)) != std::string::npos) {
      ++values;
    }
    if (key.starts_with(std::string(embedded::kRIndexPrefix) + "n1")) ++reverse_pairs;
  }
  EXPECT_EQ(values, 1);
  EXPECT_EQ(reverse_pairs, 1);
  EXPECT_THAT(state.at("entity/ent-a"), ::testing::Not(::testing::HasSubstr("lockConstraint")));
}

}  // namespace
}  // namespace server::cmd::local

// The retirement of finished work: plans and journal entries are deleted by a pass, and a replaced
// entity file is removed only once no plan that was stored when its removal was asked for can be
// resumed any more.
#include "server/internal/embedded/retirement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/pkg/client/fs_storage.h"
#include "server/internal/embedded/journal.h"
#include "server/internal/embedded/keys.h"
#include "server/internal/embedded/kv.h"
#include "server/internal/embedded/planrepo.h"
#include "server/internal/embedded/store.h"
#include "server/internal/embedded/temp_dir_test.h"

namespace server::internal::embedded {
namespace {

const Context kRetireCtx = Context::Background();

// A store in dir whose entity files live in dir/entities, as the program opens it.
std::shared_ptr<Store> OpenRetiring(const std::string& dir) {
  std::filesystem::create_directories(dir + "/entities");
  return Open(dir, {.flush_every_write = false, .entity_files = dir + "/entities"});
}

void StorePlan(ExecutionPlanRepo& plans, const std::string& key) {
  auto writer = plans.NewWriter(kRetireCtx, key);
  writer->Write("{}\n");
  writer->Close();
}

bool Stored(Store& store, const std::string& key) {
  bool found = false;
  ReadSnapshot(store, [&](Txn& txn) { found = txn.Get(key).has_value(); });
  return found;
}

void WriteFile(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << "{}\n";
}

TEST(Retirement, DeletesFinishedPlansAndJournalEntriesInAPass) {
  testing::TempDir dir;
  auto store = OpenRetiring(dir.path());
  ExecutionPlanRepo plans(store);
  EventJournal journal(store);
  StorePlan(plans, "p1");
  const std::string entry =
      journal.Append(kRetireCtx, plugin_api::dispatcher::NewAssembleEvent({}));

  plans.DeleteAsync(kRetireCtx, "p1");
  journal.Remove(kRetireCtx, entry);
  store->retirement()->Flush();

  EXPECT_FALSE(Stored(*store, PlanKey("p1")));
  EXPECT_FALSE(Stored(*store, entry));
  // Retired work that a pass has not reached yet is written by Close.
  StorePlan(plans, "p2");
  plans.DeleteAsync(kRetireCtx, "p2");
  store->Close();
  auto reopened = Open(dir.path());
  EXPECT_FALSE(Stored(*reopened, PlanKey("p2")));
}

TEST(Retirement, RemovesAReplacedFileOnlyOnceThePlansStoredBeforeAreDeleted) {
  testing::TempDir dir;
  {
    // A plan of an earlier run counts as stored before every removal.
    auto store = OpenRetiring(dir.path());
    StorePlan(*NewExecutionPlanRepo(store), "earlier");
    store->Close();
  }
  auto store = OpenRetiring(dir.path());
  ExecutionPlanRepo plans(store);
  core::client::FSEntityStorageRepo files(dir.path() + "/entities", EntityFileRemovalsOf(store));
  const std::string old_file = dir.path() + "/entities/a/old.jsonl";
  WriteFile(old_file);
  StorePlan(plans, "running");
  files.DeleteAsync(kRetireCtx, "a/old.jsonl");
  StorePlan(plans, "later");  // stored after the removal was asked for: never waited for

  struct Step {
    const char* retire;
    bool removed;
  };
  for (const Step& step : {Step{"running", false}, Step{"earlier", true}}) {
    plans.DeleteAsync(kRetireCtx, step.retire);
    store->retirement()->Flush();
    EXPECT_EQ(!std::filesystem::exists(old_file), step.removed) << "after retiring " << step.retire;
  }
  EXPECT_EQ(store->retirement()->WaitingRemovals(), 0u);
  EXPECT_TRUE(Stored(*store, PlanKey("later")));
  files.Finalize();
}

}  // namespace
}  // namespace server::internal::embedded
